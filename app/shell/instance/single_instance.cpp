#include "app/shell/instance/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "app/platform/private_files.h"

namespace lanternwick::shell {
namespace {

using Clock = std::chrono::steady_clock;

std::string os_error(int error) { return std::strerror(error); }

CoreError folder_error(const std::filesystem::path& folder, std::string_view why) {
  return CoreError::invalid_input("single-instance folder " + folder.string() + " " +
                                  std::string(why));
}

// The socket's address through the folder's descriptor: the folder that was checked, whatever
// name it has by now. Always short enough.
sockaddr_un socket_address(int folder) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text =
      "/proc/self/fd/" + std::to_string(folder) + "/" + std::string(kSingleInstanceSocketName);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// A blocking socket's send and receive wait at most until `deadline`; false once it has passed.
bool limit_socket_waits(int fd, Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  timeval timeout{};
  timeout.tv_sec = static_cast<time_t>(left.count() / 1'000'000);
  timeout.tv_usec = static_cast<suseconds_t>(left.count() % 1'000'000);
  return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) == 0 &&
         ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Connects to the primary's socket, retrying while it is about to listen. A connect waits while
// the primary's backlog is full (it is stopped, or has not served yet), so each attempt is held
// to the time left: a primary that never accepts cannot keep a launch.
Result<UniqueFd> connect_to_primary(const sockaddr_un& address,
                                    const SingleInstanceTimings& timings) {
  const Clock::time_point give_up = Clock::now() + timings.connect_wait;
  for (;;) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.is_open()) return fail(CoreError::io("single-instance socket: " + os_error(errno)));
    const bool limited = limit_socket_waits(fd.get(), give_up);
    if (limited &&
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      return fd;
    }
    const int error = limited ? errno : ETIMEDOUT;
    const bool not_yet = error == ECONNREFUSED || error == ENOENT || error == EAGAIN;
    if (!not_yet || Clock::now() >= give_up) {
      return fail(CoreError::io("the running instance cannot be reached: " + os_error(error)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Sends the frame and waits for the primary's answer; 0 when it took the frame, else why not.
int send_and_wait_for_answer(int fd, std::string_view frame, Clock::time_point give_up) {
  if (!limit_socket_waits(fd, give_up)) return ETIMEDOUT;
  if (!send_all(fd, frame)) return errno;
  for (;;) {
    char answer = 0;
    const ssize_t got = ::recv(fd, &answer, 1, 0);
    if (got == 1 && answer == kHandOverTaken) return 0;
    if (got == 1 || got == 0) return ECONNRESET;
    if (errno != EINTR) return errno;
    if (!limit_socket_waits(fd, give_up)) return ETIMEDOUT;
  }
}

Result<void> hand_over(const sockaddr_un& address, const HandOver& launch,
                       const SingleInstanceTimings& timings) {
  Result<std::string> frame = encode_hand_over(launch);
  if (!frame) return fail(frame.error());
  Result<UniqueFd> fd = connect_to_primary(address, timings);
  if (!fd) return fail(fd.error());
  // Sent, and taken only once the primary says so: a frame left in the socket of a primary that
  // never reads it would be a link lost without a word.
  const Clock::time_point give_up = Clock::now() + timings.send_limit;
  const auto not_taken = [](int error) {
    if (error == EAGAIN || error == EWOULDBLOCK) error = ETIMEDOUT;
    return fail(CoreError::io("the running instance did not take the launch: " + os_error(error)));
  };
  const int error = send_and_wait_for_answer(fd->get(), *frame, give_up);
  if (error == 0) return {};
  // Giving up: reading stops first, so the primary can no longer send its answer (it acts on a
  // frame only once the answer is sent); an answer that came in the meantime still counts.
  (void)::shutdown(fd->get(), SHUT_RD);
  char answer = 0;
  if (::recv(fd->get(), &answer, 1, MSG_DONTWAIT) == 1 && answer == kHandOverTaken) return {};
  return not_taken(error);
}

Result<std::unique_ptr<SingleInstancePrimary>> listen_as_primary(
    UniqueFd folder, UniqueFd lock, const std::filesystem::path& socket_path,
    const SingleInstanceOptions& options) {
  const std::string name(kSingleInstanceSocketName);
  const sockaddr_un address = socket_address(folder.get());
  // Whatever is at the socket's name was left by a primary that is gone: we hold the lock now.
  if (::unlinkat(folder.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
    return fail(CoreError::io("remove stale single-instance socket: " + os_error(errno)));
  }
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.is_open()) {
    return fail(CoreError::io("single-instance socket: " + os_error(errno)));
  }
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return fail(CoreError::io("bind single-instance socket: " + os_error(errno)));
  }
  // Nobody else can put anything in the folder, so the name is the socket just bound.
  if (::fchmodat(folder.get(), name.c_str(), 0600, 0) != 0 || ::listen(listener.get(), 16) != 0) {
    const int error = errno;
    (void)::unlinkat(folder.get(), name.c_str(), 0);
    return fail(CoreError::io("listen on single-instance socket: " + os_error(error)));
  }
  return std::make_unique<SingleInstancePrimary>(std::move(folder), std::move(lock),
                                                 std::move(listener), socket_path, options);
}

}  // namespace

std::filesystem::path single_instance_folder(const app::EnvReader& env) {
  if (std::optional<std::string> runtime = env("XDG_RUNTIME_DIR");
      runtime && runtime->starts_with('/')) {
    return std::filesystem::path(*runtime) / kSingleInstanceFolderName;
  }
  std::filesystem::path temp = "/tmp";
  if (std::optional<std::string> tmpdir = env("TMPDIR"); tmpdir && tmpdir->starts_with('/')) {
    temp = *tmpdir;
  }
  return temp / (std::string(kSingleInstanceFolderName) + "-" + std::to_string(::geteuid()));
}

Result<void> ensure_private_folder(const std::filesystem::path& folder) {
  if (auto ready = app::make_private_folder(folder); !ready) {
    return fail(folder_error(folder, ready.error()));
  }
  return {};
}

std::optional<uid_t> peer_uid(int socket_fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      size != sizeof credentials) {
    return std::nullopt;
  }
  return credentials.uid;
}

bool peer_uid_allowed(std::optional<uid_t> peer, uid_t own) noexcept {
  return peer.has_value() && *peer == own;
}

Result<SingleInstanceClaim> claim_single_instance(const std::filesystem::path& folder,
                                                  const HandOver& launch,
                                                  const SingleInstanceOptions& options) {
  auto folder_fd = app::open_private_folder(folder);
  if (!folder_fd) return fail(folder_error(folder, folder_fd.error()));
  if (options.after_folder_check) options.after_folder_check();
  const std::string lock_name(kSingleInstanceLockName);
  UniqueFd lock(::openat(folder_fd->get(), lock_name.c_str(),
                         O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock.is_open()) {
    return fail(CoreError::io("open single-instance lock: " + os_error(errno)));
  }
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      return fail(CoreError::io("lock single-instance lock: " + os_error(errno)));
    }
    SingleInstanceClaim claim;
    if (Result<void> sent = hand_over(socket_address(folder_fd->get()), launch, options.timings);
        !sent) {
      claim.not_taken = sent.error();
    }
    return claim;
  }
  Result<std::unique_ptr<SingleInstancePrimary>> primary = listen_as_primary(
      std::move(*folder_fd), std::move(lock), folder / kSingleInstanceSocketName, options);
  if (!primary) return fail(primary.error());
  return SingleInstanceClaim{std::move(*primary), std::nullopt};
}

}  // namespace lanternwick::shell
