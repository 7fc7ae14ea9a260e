#include "app/shell/instance/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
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

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

// Reads exactly `size` bytes from a non-blocking socket before `deadline`; false on a timeout,
// an early end, an error or a stop request (the wake descriptor became readable).
bool read_exact(int fd, int wake, char* out, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    const ssize_t got = ::recv(fd, out, size, 0);
    if (got > 0) {
      out += got;
      size -= static_cast<std::size_t>(got);
      continue;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    const int wait = remaining_ms(deadline);
    if (wait == 0) return false;
    const int ready = ::poll(fds, 2, wait);
    if (ready < 0 && errno != EINTR) return false;
    if (ready == 0 || (fds[1].revents & POLLIN) != 0) return false;
  }
  return true;
}

// One connection's frame, or none when the peer is not admitted or the frame breaks a rule. A
// frame over the cap is dropped with its body unread.
std::optional<HandOver> read_hand_over(int fd, int wake, const SingleInstanceOptions& options) {
  if (!peer_uid_allowed(peer_uid(fd), options.expected_uid)) return std::nullopt;
  const Clock::time_point deadline = Clock::now() + options.timings.read_limit;
  unsigned char header[kHandOverHeaderBytes];
  if (!read_exact(fd, wake, reinterpret_cast<char*>(header), sizeof header, deadline)) {
    return std::nullopt;
  }
  const std::uint32_t size = read_frame_length(header);
  if (size > kMaxHandOverBytes) return std::nullopt;
  std::string body(size, '\0');
  if (!read_exact(fd, wake, body.data(), body.size(), deadline)) return std::nullopt;
  return decode_hand_over(body);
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
  if (!limit_socket_waits(fd->get(), give_up)) return not_taken(ETIMEDOUT);
  if (!send_all(fd->get(), *frame)) return not_taken(errno);
  for (;;) {
    char answer = 0;
    const ssize_t got = ::recv(fd->get(), &answer, 1, 0);
    if (got == 1 && answer == kHandOverTaken) return {};
    if (got == 1 || got == 0) return not_taken(ECONNRESET);
    if (errno != EINTR) return not_taken(errno);
    if (!limit_socket_waits(fd->get(), give_up)) return not_taken(ETIMEDOUT);
  }
}

Result<std::unique_ptr<SingleInstancePrimary>> listen_as_primary(
    UniqueFd lock, const std::filesystem::path& socket_path, const sockaddr_un& address,
    const SingleInstanceOptions& options) {
  // Whatever is at the socket's name was left by a primary that is gone: we hold the lock now.
  if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) {
    return fail(CoreError::io("remove stale single-instance socket: " + os_error(errno)));
  }
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.is_open()) {
    return fail(CoreError::io("single-instance socket: " + os_error(errno)));
  }
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return fail(CoreError::io("bind single-instance socket: " + os_error(errno)));
  }
  if (::chmod(socket_path.c_str(), 0600) != 0 || ::listen(listener.get(), 16) != 0) {
    const int error = errno;
    (void)::unlink(socket_path.c_str());
    return fail(CoreError::io("listen on single-instance socket: " + os_error(error)));
  }
  return std::make_unique<SingleInstancePrimary>(std::move(lock), std::move(listener), socket_path,
                                                 options);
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

SingleInstancePrimary::SingleInstancePrimary(UniqueFd lock, UniqueFd listener,
                                             std::filesystem::path socket_path,
                                             SingleInstanceOptions options)
    : lock_(std::move(lock)),
      listener_(std::move(listener)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      socket_path_(std::move(socket_path)),
      options_(options) {}

SingleInstancePrimary::~SingleInstancePrimary() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  listener_.reset();
  (void)::unlink(socket_path_.c_str());
}

void SingleInstancePrimary::serve(Deliver deliver) {
  // Without its wake descriptor the thread could never be stopped; such a primary keeps its
  // socket (so later launches still end) but serves nothing.
  if (thread_.joinable() || !wake_.is_open()) return;
  thread_ = std::jthread(
      [this, deliver = std::move(deliver)](std::stop_token stop) { run(stop, deliver); });
}

void SingleInstancePrimary::run(std::stop_token stop, const Deliver& deliver) {
  const int wake = wake_.get();
  std::stop_callback on_stop(stop, [wake] {
    const std::uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  });
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((fds[1].revents & POLLIN) != 0) return;
    UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!connection.is_open()) {
      // Out of descriptors: wait a moment (or for the stop) instead of spinning on the backlog.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        pollfd wait_fd{wake, POLLIN, 0};
        (void)::poll(&wait_fd, 1, 100);
      }
      continue;
    }
    std::optional<HandOver> launch = read_hand_over(connection.get(), wake, options_);
    if (!launch) continue;
    deliver(std::move(*launch));
    // The launch waits for this before it ends; a peer that gave up already is no concern.
    (void)::send(connection.get(), &kHandOverTaken, 1, MSG_NOSIGNAL);
  }
}

Result<SingleInstanceClaim> claim_single_instance(const std::filesystem::path& folder,
                                                  const HandOver& launch,
                                                  const SingleInstanceOptions& options) {
  if (Result<void> ready = ensure_private_folder(folder); !ready) return fail(ready.error());
  const std::filesystem::path socket_path = folder / kSingleInstanceSocketName;
  const std::optional<sockaddr_un> address = socket_address(socket_path);
  if (!address) {
    return fail(CoreError::invalid_input("single-instance socket path is too long: " +
                                         socket_path.string()));
  }
  const std::filesystem::path lock_path = folder / kSingleInstanceLockName;
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock.is_open()) {
    return fail(CoreError::io("open single-instance lock: " + os_error(errno)));
  }
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      return fail(CoreError::io("lock single-instance lock: " + os_error(errno)));
    }
    SingleInstanceClaim claim;
    if (Result<void> sent = hand_over(*address, launch, options.timings); !sent) {
      claim.not_taken = sent.error();
    }
    return claim;
  }
  Result<std::unique_ptr<SingleInstancePrimary>> primary =
      listen_as_primary(std::move(lock), socket_path, *address, options);
  if (!primary) return fail(primary.error());
  return SingleInstanceClaim{std::move(*primary), std::nullopt};
}

}  // namespace lanternwick::shell
