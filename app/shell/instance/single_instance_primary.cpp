#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/instance/single_instance.h"

namespace lanternwick::shell {
namespace {

using Clock = std::chrono::steady_clock;

// One accepted connection, read as its bytes come: the header, then the body it announces.
struct Incoming {
  UniqueFd fd;
  Clock::time_point deadline;
  std::string header;
  std::string body;
  std::uint32_t size = 0;
};

enum class Progress { more, whole, dropped };

// Reads what is there without waiting. A frame over the cap is dropped as soon as its header is
// in, its body unread; the body grows with what arrives, never with what is announced.
Progress read_more(Incoming& in) {
  std::array<char, 64 * 1024> chunk;
  for (;;) {
    const bool in_header = in.header.size() < kHandOverHeaderBytes;
    const std::size_t want = in_header
                                 ? kHandOverHeaderBytes - in.header.size()
                                 : std::min<std::size_t>(chunk.size(), in.size - in.body.size());
    if (want == 0) return Progress::whole;
    const ssize_t got = ::recv(in.fd.get(), chunk.data(), want, 0);
    if (got == 0) return Progress::dropped;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? Progress::more : Progress::dropped;
    }
    if (!in_header) {
      in.body.append(chunk.data(), static_cast<std::size_t>(got));
      continue;
    }
    in.header.append(chunk.data(), static_cast<std::size_t>(got));
    if (in.header.size() < kHandOverHeaderBytes) continue;
    in.size = read_frame_length(reinterpret_cast<const unsigned char*>(in.header.data()));
    if (in.size > kMaxHandOverBytes) return Progress::dropped;
  }
}

// The answer goes out before the frame is acted on, and only a frame whose answer went into the
// peer's socket is acted on: a peer that hung up, or that gave up and stopped reading, makes the
// send fail.
bool answer_taken(int fd) {
  for (;;) {
    if (::send(fd, &kHandOverTaken, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) return true;
    if (errno != EINTR) return false;
  }
}

int poll_timeout(const std::vector<Incoming>& open) {
  if (open.empty()) return -1;
  Clock::time_point first = open.front().deadline;
  for (const Incoming& in : open) first = std::min(first, in.deadline);
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 60'000));
}

}  // namespace

SingleInstancePrimary::SingleInstancePrimary(UniqueFd folder, UniqueFd lock, UniqueFd listener,
                                             std::filesystem::path socket_path,
                                             SingleInstanceOptions options)
    : folder_(std::move(folder)),
      lock_(std::move(lock)),
      listener_(std::move(listener)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      socket_path_(std::move(socket_path)),
      options_(std::move(options)) {}

SingleInstancePrimary::~SingleInstancePrimary() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  listener_.reset();
  (void)::unlinkat(folder_.get(), std::string(kSingleInstanceSocketName).c_str(), 0);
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
  std::vector<Incoming> open;
  std::vector<pollfd> fds;
  // Once accepting failed for want of descriptors or memory, the listener rests until then
  // instead of spinning on its backlog.
  Clock::time_point rest_until{};
  while (!stop.stop_requested()) {
    const bool resting = Clock::now() < rest_until;
    const bool accepting = open.size() < kMaxHandOverConnections && !resting;
    fds.assign({{wake, POLLIN, 0}, {accepting ? listener_.get() : -1, POLLIN, 0}});
    for (const Incoming& in : open) fds.push_back({in.fd.get(), POLLIN, 0});
    int timeout = poll_timeout(open);
    if (resting) timeout = timeout < 0 ? 100 : std::min(timeout, 100);
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((fds[0].revents & POLLIN) != 0) return;

    // The connections polled above are the first open.size() of fds' tail; any accepted below
    // come after them.
    const Clock::time_point now = Clock::now();
    std::vector<Incoming> still_open;
    for (std::size_t i = 0; i < open.size(); ++i) {
      Incoming& in = open[i];
      Progress progress = Progress::more;
      if (fds[i + 2].revents != 0) progress = read_more(in);
      if (progress == Progress::whole) {
        std::optional<HandOver> launch = decode_hand_over(in.body);
        if (launch && answer_taken(in.fd.get())) deliver(std::move(*launch));
        continue;
      }
      if (progress == Progress::more && now < in.deadline) still_open.push_back(std::move(in));
    }
    open = std::move(still_open);

    if ((fds[1].revents & POLLIN) == 0) continue;
    while (open.size() < kMaxHandOverConnections) {
      UniqueFd connection(
          ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!connection.is_open()) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          rest_until = Clock::now() + std::chrono::milliseconds(100);
        }
        break;
      }
      if (!peer_uid_allowed(peer_uid(connection.get()), options_.expected_uid)) continue;
      open.push_back(
          {std::move(connection), Clock::now() + options_.timings.read_limit, {}, {}, 0});
    }
  }
}

}  // namespace lanternwick::shell
