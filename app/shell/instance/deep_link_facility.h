#pragma once
// DeepLinkFacility: the application's deep-link service (host::DeepLinks). It keeps the current
// link and raises "deep-link://new-url" to its subscribers.
//
// The rule for taking a link from an argument list (the launch's own, or a second launch's): the
// list holds exactly one argument after the program path, and that argument parses as an absolute
// URL of the "quarrytide" scheme, in any letter case. The link is kept in its normalised form.
//
// Thread-safe: any thread may call any member. Listeners run on the thread that calls offer(),
// outside the facility's lock, so a listener may call back into the facility.

#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/host/app_handle.h"
#include "app/shell/instance/hand_over_frame.h"

namespace lanternwick::shell {

// The link that the one-argument rule takes from `args` (program path first), normalised; none
// when the rule takes nothing.
std::optional<std::string> single_link_argument(std::span<const std::string> args);

// Whether `arg` reads as a link of the "quarrytide" scheme, in any letter case, as the URL parser
// would read its scheme (leading spaces and control characters, tabs and newlines passed over):
// every argument that this facility or a second launch's handling could take as a link.
bool is_link_argument(std::string_view arg) noexcept;

// Overwrites with NULs, in place, every argument after the program path that is_link_argument
// takes. A process's arguments stay readable by any local user for its whole life
// (/proc/<pid>/cmdline), and a link may carry a launch token: main calls this once it has copied
// them.
void erase_link_arguments(int argc, char** argv) noexcept;

class DeepLinkFacility final : public host::DeepLinks {
 public:
  // `launch_args`: the process's own arguments, program path first; a link they hold by the
  // one-argument rule is the current link from the start.
  explicit DeepLinkFacility(std::span<const std::string> launch_args);

  host::FacilityResult<std::vector<std::string>> current() override;
  void on_open_url(std::function<void(std::string_view payload)> listener) override;

  // Offers a second launch's arguments: a link taken by the one-argument rule becomes the current
  // link and is raised to every listener as a one-element JSON array.
  void offer(std::span<const std::string> args);

 private:
  std::mutex mutex_;
  std::vector<std::string> current_;                              // guarded by mutex_
  std::vector<std::function<void(std::string_view)>> listeners_;  // guarded by mutex_
};

// What the primary instance does with a second launch's hand-over, on the main loop's thread: the
// facility is offered the arguments first, then on_second_instance runs.
void receive_second_launch(host::AppHandle& app, DeepLinkFacility& links, const HandOver& launch);

}  // namespace lanternwick::shell
