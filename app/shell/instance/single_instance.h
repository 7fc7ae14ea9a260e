#pragma once
// This folder (app/shell/instance) is one instance per user and what reaches it from outside: the
// primary's socket and the frame a later process hands over (hand_over_frame.h), the hand-over main
// runs before anything else (launch_hand_over.h), and the deep links those arguments carry
// (deep_links.h, deep_link_facility.h). It stands on app/host, app/platform, app/logging and core
// only; the desktop shell (desktop/) ties it into the running application.
//
// One running instance per user: the first process becomes the primary and listens on a private
// Unix socket; a later process hands its argument list and working folder to it in one frame
// (hand_over_frame.h), waits for the primary's one-byte answer that it took the frame, and ends.
// The answer is the point of no return on both sides: the primary acts on a frame only once its
// answer went into the launch's socket, and a launch that gives up first stops reading before it
// looks for the answer one last time, so the answer can no longer be sent. A launch told that it
// was not taken is never carried out later, when a stopped primary resumes.
//
// Where: a 0700 folder "app.quarrytide.lanternwick" in $XDG_RUNTIME_DIR, or, without one, our own
// 0700 folder "app.quarrytide.lanternwick-<uid>" in the system's temporary folder. A folder that is
// a link, not a folder, or not owned by us is refused. The folder is checked through a descriptor
// that is then kept, and everything inside it is reached through that descriptor (the lock by
// openat, the socket through /proc/self/fd/<fd>/), so a folder swapped under its name after the
// check is never the one used. Inside it "instance.lock" decides who is primary (an exclusive
// flock the primary holds for its life, released by the kernel however the process ends) and
// "instance.sock" (0600) carries the frames; a socket left by a dead primary is replaced.
//
// The socket is reachable only by us through its folder, and the primary still serves only peers
// whose kernel-reported uid (SO_PEERCRED) is its own, reads each frame under a time limit, and
// drops a frame over the caps of hand_over_frame.h without reading it. It reads up to
// kMaxHandOverConnections connections at once, so a peer that stalls holds no other launch; more
// wait in the listen backlog. Nothing here logs an argument or a frame.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "app/platform/environment.h"
#include "app/platform/unique_fd.h"
#include "app/shell/instance/hand_over_frame.h"
#include "core/error/error.h"

namespace lanternwick::shell {

using app::UniqueFd;

inline constexpr std::string_view kSingleInstanceFolderName = "app.quarrytide.lanternwick";
inline constexpr std::string_view kSingleInstanceSocketName = "instance.sock";
inline constexpr std::string_view kSingleInstanceLockName = "instance.lock";
// How many connections the primary reads at once.
inline constexpr std::size_t kMaxHandOverConnections = 16;

struct SingleInstanceTimings {
  // A connected peer's whole frame must arrive within this.
  std::chrono::milliseconds read_limit{5'000};
  // How long a second launch waits, once connected, for the primary to take its frame (the
  // send and the primary's answer together).
  std::chrono::milliseconds send_limit{10'000};
  // How long a second launch tries to connect: retrying while the primary holds the lock but is
  // not yet listening (it binds right after taking the lock), and waiting while its backlog is
  // full. Past it the launch gives up with "the running instance cannot be reached".
  std::chrono::milliseconds connect_wait{2'000};
};

struct SingleInstanceOptions {
  SingleInstanceTimings timings;
  // The only uid served; the process's own unless a test says otherwise.
  uid_t expected_uid = ::geteuid();
  // Test seam: runs once the folder has passed its check, before anything in it is used. None in
  // the application.
  std::function<void()> after_folder_check;
};

// The folder for `env` ($XDG_RUNTIME_DIR when set and absolute, else $TMPDIR when absolute, else
// "/tmp"). Creates nothing.
std::filesystem::path single_instance_folder(const app::EnvReader& env);

// Makes `folder` (its parent must exist) a folder of ours with mode 0700: created when missing,
// tightened when ours but wider. Refused (invalid_input, naming the folder) when it is a link, not
// a folder, or owned by another user.
Result<void> ensure_private_folder(const std::filesystem::path& folder);

// The uid the kernel reports for the peer of a connected Unix socket; none when unknown.
std::optional<uid_t> peer_uid(int socket_fd);
// Whether a peer is served: only when its uid is known and equals `own`.
bool peer_uid_allowed(std::optional<uid_t> peer, uid_t own) noexcept;

// The primary's listener. Made by claim_single_instance, which binds and listens at once, so a
// second launch may connect before serve(); its frame waits in the socket until then.
class SingleInstancePrimary {
 public:
  using Deliver = std::function<void(HandOver)>;

  // `folder`: the descriptor of the folder that holds the lock and the socket.
  SingleInstancePrimary(UniqueFd folder, UniqueFd lock, UniqueFd listener,
                        std::filesystem::path socket_path, SingleInstanceOptions options);
  // Stops serving (a frame being read is dropped), removes the socket and releases the lock.
  ~SingleInstancePrimary();
  SingleInstancePrimary(const SingleInstancePrimary&) = delete;
  SingleInstancePrimary& operator=(const SingleInstancePrimary&) = delete;

  // Starts serving on a thread of its own: every whole frame from an admitted peer is answered
  // kHandOverTaken and, once the answer went into the peer's socket, goes to `deliver`, one at a
  // time, on that thread. A frame whose peer hung up or gave up is dropped. Call at most once.
  void serve(Deliver deliver);

  // The socket's name (the kernel's own path of it may differ: see above).
  const std::filesystem::path& socket_path() const noexcept { return socket_path_; }

 private:
  void run(std::stop_token stop, const Deliver& deliver);

  UniqueFd folder_;
  UniqueFd lock_;
  UniqueFd listener_;
  UniqueFd wake_;  // an eventfd that the stop request signals
  std::filesystem::path socket_path_;
  SingleInstanceOptions options_;
  std::jthread thread_;
};

struct SingleInstanceClaim {
  // Set when this process is the primary.
  std::unique_ptr<SingleInstancePrimary> primary;
  // Set when another process is the primary but did not take the frame (it could not be reached
  // within connect_wait, did not answer within send_limit, or the launch is over the caps).
  // Neither set: the launch was handed over.
  std::optional<CoreError> not_taken;
};

// In `folder`: becomes the primary, or hands `launch` over to the running one. Fails when the
// folder is refused or the lock or the socket cannot be set up.
Result<SingleInstanceClaim> claim_single_instance(const std::filesystem::path& folder,
                                                  const HandOver& launch,
                                                  const SingleInstanceOptions& options = {});

}  // namespace lanternwick::shell
