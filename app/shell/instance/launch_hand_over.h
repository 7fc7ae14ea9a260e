#pragma once
// The single-instance step of start-up, run by main before the setup hook and before any window.
//
// A second launch hands its arguments to the running instance and is told to end with 0. The
// first launch keeps the listener, which the setup hook starts serving (plug_deep_links)
// once the application handle exists; launches arriving meanwhile wait in the socket.
//
// When the private folder is refused (a link, or another user's: anyone can pre-create a name in
// the shared temporary folder) the hand-over moves to the folder kFallbackSingleInstanceFolderName
// inside the data folder, after one warning; when that fails too the application runs as a lone
// instance without hand-over, after a second warning (the data folder's lock, data_folder_lock.h,
// still keeps a second process off the same state). When a running instance holds the lock but does
// not take the frame, the launch ends with 1 and one line on standard error. Neither message
// carries an argument.
//
// Call once, on the main thread.

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/platform/environment.h"
#include "app/shell/instance/single_instance.h"

namespace lanternwick::shell {

inline constexpr std::string_view kFallbackSingleInstanceFolderName = "instance";

struct LaunchHandOver {
  // Set: the process is done and main returns this code at once.
  std::optional<int> exit_code;
  // The listener of the primary; null when this process runs without one (or ends).
  std::unique_ptr<SingleInstancePrimary> primary;
};

// `args`: the process's arguments, program path first.
LaunchHandOver hand_over_or_become_primary(std::span<const std::string> args,
                                           const app::EnvReader& env = app::process_environment(),
                                           const SingleInstanceOptions& options = {});

}  // namespace lanternwick::shell
