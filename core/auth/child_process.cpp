#include "core/auth/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cerrno>
#include <ctime>
#include <string>
#include <system_error>
#include <utility>

extern char** environ;

namespace lanternwick::auth {
namespace {

std::string errno_text(int error) { return std::generic_category().message(error); }

std::unexpected<ChildError> failure(ChildFailure stage, std::string message) {
  return std::unexpected<ChildError>(ChildError{stage, std::move(message)});
}

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  // Closing is never retried: on Linux the descriptor is gone even when close reports EINTR.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// A close-on-exec pipe whose ends lie above the standard streams, so that placing them on 0, 1
// and 2 in the child cannot overwrite one another even when the process runs with a standard
// stream closed.
std::expected<Pipe, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  Pipe pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
  for (UniqueFd* end : {&pipe.read, &pipe.write}) {
    if (end->get() > STDERR_FILENO) continue;
    const int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return std::unexpected(errno);
    end->reset(moved);
  }
  return pipe;
}

// Both spawn helpers remember the first error of building them; once one step has failed (also
// the initialisation), no further step touches the object.
class SpawnFileActions {
 public:
  SpawnFileActions() : init_error_(::posix_spawn_file_actions_init(&actions_)) {
    error_ = init_error_;
  }
  ~SpawnFileActions() {
    if (init_error_ == 0) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;

  void dup2(int fd, int target) {
    step([&] { return ::posix_spawn_file_actions_adddup2(&actions_, fd, target); });
  }
  void open_null(int target, int flags) {
    step([&] {
      return ::posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", flags, 0);
    });
  }
  void close_from(int lowest) {
    step([&] { return ::posix_spawn_file_actions_addclosefrom_np(&actions_, lowest); });
  }
  int error() const { return error_; }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  template <class Step>
  void step(Step&& add) {
    if (error_ == 0) error_ = add();
  }

  posix_spawn_file_actions_t actions_;
  int init_error_;
  int error_ = 0;
};

class SpawnAttributes {
 public:
  SpawnAttributes() : init_error_(::posix_spawnattr_init(&attributes_)) { error_ = init_error_; }
  ~SpawnAttributes() {
    if (init_error_ == 0) ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  // The child starts with no signal blocked and every signal at its default action, whatever
  // the calling thread blocks or the process ignores (an ignored SIGPIPE would survive exec).
  void reset_signals() {
    sigset_t none;
    sigset_t all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    step([&] { return ::posix_spawnattr_setsigmask(&attributes_, &none); });
    step([&] { return ::posix_spawnattr_setsigdefault(&attributes_, &all); });
    step([&] {
      return ::posix_spawnattr_setflags(&attributes_,
                                        POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    });
  }
  int error() const { return error_; }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  template <class Step>
  void step(Step&& set) {
    if (error_ == 0) error_ = set();
  }

  posix_spawnattr_t attributes_;
  int init_error_;
  int error_ = 0;
};

// Blocks SIGPIPE on the calling thread for its lifetime and swallows the SIGPIPE that a write to
// a pipe whose reader is gone raises on this thread, so such a write only fails with EPIPE.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    ::sigemptyset(&pipe_only_);
    ::sigaddset(&pipe_only_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_only_, &previous_);
    sigset_t pending;
    ::sigpending(&pending);
    was_pending_ = ::sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeGuard() {
    sigset_t pending;
    ::sigpending(&pending);
    if (!was_pending_ && ::sigismember(&pending, SIGPIPE) == 1) {
      const timespec no_wait{};
      while (::sigtimedwait(&pipe_only_, nullptr, &no_wait) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_only_;
  sigset_t previous_;
  bool was_pending_ = false;
};

// A started child and the parent's ends of its pipes (closed ends where a stream is not a pipe).
// Going away closes the pipes first, so that a child blocked on one of them moves on, and then
// reaps the child.
class RunningChild {
 public:
  RunningChild(pid_t pid, UniqueFd input_end, UniqueFd output_end, UniqueFd error_end)
      : input(std::move(input_end)),
        output(std::move(output_end)),
        error(std::move(error_end)),
        pid_(pid) {}
  ~RunningChild() {
    input.reset();
    output.reset();
    error.reset();
    if (pid_ > 0) (void)wait();
  }

  // Ends the child at once; the destructor (or wait) still reaps it.
  void kill() const {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;

  // Waits for the child to exit: its wait status, or the errno of the failed wait. Called once.
  std::expected<int, int> wait() {
    int status = 0;
    pid_t result;
    do {
      result = ::waitpid(pid_, &status, 0);
    } while (result < 0 && errno == EINTR);
    const int wait_errno = errno;
    pid_ = -1;
    if (result < 0) return std::unexpected(wait_errno);
    return status;
  }

  UniqueFd input;   // the child's standard input
  UniqueFd output;  // the child's standard output
  UniqueFd error;   // the child's standard error

 private:
  pid_t pid_;
};

std::expected<RunningChild, ChildError> start(const ChildCommand& command) {
  const std::string& program = command.argv.front();
  const auto start_failure = [&](int error) {
    return failure(ChildFailure::start, "cannot start " + program + ": " + errno_text(error));
  };

  Pipe input;
  if (!command.standard_input.empty()) {
    auto made = make_pipe();
    if (!made) return start_failure(made.error());
    input = std::move(*made);
  }
  Pipe output;
  if (command.capture_standard_output) {
    auto made = make_pipe();
    if (!made) return start_failure(made.error());
    output = std::move(*made);
  }
  auto error = make_pipe();
  if (!error) return start_failure(error.error());

  SpawnFileActions actions;
  if (input.read.is_open())
    actions.dup2(input.read.get(), STDIN_FILENO);
  else
    actions.open_null(STDIN_FILENO, O_RDONLY);
  if (output.write.is_open())
    actions.dup2(output.write.get(), STDOUT_FILENO);
  else
    actions.open_null(STDOUT_FILENO, O_WRONLY);
  actions.dup2(error->write.get(), STDERR_FILENO);
  actions.close_from(STDERR_FILENO + 1);
  if (actions.error() != 0) return start_failure(actions.error());

  SpawnAttributes attributes;
  attributes.reset_signals();
  if (attributes.error() != 0) return start_failure(attributes.error());

  std::vector<char*> argv;
  argv.reserve(command.argv.size() + 1);
  for (const std::string& arg : command.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawned =
      ::posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  if (spawned != 0) return start_failure(spawned);

  return std::expected<RunningChild, ChildError>(std::in_place, pid, std::move(input.write),
                                                 std::move(output.read), std::move(error->read));
}

}  // namespace

std::optional<int> ChildExit::exit_code() const {
  if (WIFEXITED(wait_status_)) return WEXITSTATUS(wait_status_);
  return std::nullopt;
}

std::optional<int> ChildExit::signal() const {
  if (WIFSIGNALED(wait_status_)) return WTERMSIG(wait_status_);
  return std::nullopt;
}

std::string ChildExit::describe() const {
  if (auto code = exit_code()) return "exited with status " + std::to_string(*code);
  if (auto sig = signal()) return "was terminated by signal " + std::to_string(*sig);
  return "ended with wait status " + std::to_string(wait_status_);
}

std::expected<ChildOutput, ChildError> run_child(
    const ChildCommand& command, std::optional<std::chrono::milliseconds> time_limit) {
  if (command.argv.empty() || command.argv.front().empty())
    return failure(ChildFailure::start, "cannot start a child process without a program name");
  const std::string& program = command.argv.front();

  auto started = start(command);
  if (!started) return std::unexpected(std::move(started.error()));
  RunningChild& child = *started;

  std::optional<SigpipeGuard> sigpipe_guard;
  if (child.input.is_open()) {
    sigpipe_guard.emplace();
    // Non-blocking, so that a write never waits on a full pipe while output piles up unread.
    const int flags = ::fcntl(child.input.get(), F_GETFL);
    if (flags < 0 || ::fcntl(child.input.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
      const int fcntl_errno = errno;
      return failure(ChildFailure::write_input,
                     "cannot write to " + program + ": " + errno_text(fcntl_errno));
    }
  }

  std::string standard_output;
  std::string standard_error;
  std::string_view pending_input = command.standard_input;
  std::optional<int> write_errno;
  std::array<char, 16384> buffer;
  using SteadyClock = std::chrono::steady_clock;
  const std::optional<SteadyClock::time_point> deadline =
      time_limit ? std::optional(SteadyClock::now() + *time_limit) : std::nullopt;
  // The poll timeout up to the deadline, rounded up so that it never wakes early; -1: none.
  const auto poll_timeout = [&]() -> int {
    if (!deadline) return -1;
    const auto left = *deadline - SteadyClock::now();
    if (left <= SteadyClock::duration::zero()) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
  };
  const auto time_out = [&] {
    child.kill();
    const auto limit = std::chrono::ceil<std::chrono::seconds>(*time_limit).count();
    return failure(ChildFailure::timed_out, program + " did not answer within " +
                                                std::to_string(limit) +
                                                (limit == 1 ? " second" : " seconds"));
  };

  const auto read_into = [&](UniqueFd& fd, std::string& sink) -> std::optional<int> {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) return std::nullopt;
      return errno;
    }
    if (n == 0)
      fd.reset();
    else
      sink.append(buffer.data(), static_cast<std::size_t>(n));
    return std::nullopt;
  };

  while (child.input.is_open() || child.output.is_open() || child.error.is_open()) {
    std::array<pollfd, 3> polled{};
    nfds_t count = 0;
    int input_slot = -1;
    int output_slot = -1;
    int error_slot = -1;
    if (child.input.is_open()) {
      input_slot = static_cast<int>(count);
      polled[count++] = {child.input.get(), POLLOUT, 0};
    }
    if (child.output.is_open()) {
      output_slot = static_cast<int>(count);
      polled[count++] = {child.output.get(), POLLIN, 0};
    }
    if (child.error.is_open()) {
      error_slot = static_cast<int>(count);
      polled[count++] = {child.error.get(), POLLIN, 0};
    }
    const int ready = ::poll(polled.data(), count, poll_timeout());
    if (ready < 0) {
      const int poll_errno = errno;
      if (poll_errno == EINTR) continue;
      return failure(ChildFailure::collect,
                     "cannot read the output of " + program + ": " + errno_text(poll_errno));
    }
    if (deadline && SteadyClock::now() >= *deadline) return time_out();

    if (input_slot >= 0 && polled[input_slot].revents != 0) {
      const ssize_t n = ::write(child.input.get(), pending_input.data(), pending_input.size());
      if (n >= 0) {
        pending_input.remove_prefix(static_cast<std::size_t>(n));
        if (pending_input.empty()) child.input.reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        write_errno = errno;
        child.input.reset();
      }
    }
    struct Drain {
      int slot;
      UniqueFd* fd;
      std::string* sink;
    };
    for (const Drain& drain : {Drain{output_slot, &child.output, &standard_output},
                               Drain{error_slot, &child.error, &standard_error}}) {
      if (drain.slot < 0 || polled[drain.slot].revents == 0) continue;
      if (auto read_errno = read_into(*drain.fd, *drain.sink))
        return failure(ChildFailure::collect,
                       "cannot read the output of " + program + ": " + errno_text(*read_errno));
    }
  }

  auto status = child.wait();
  if (!status)
    return failure(ChildFailure::collect,
                   "cannot wait for " + program + ": " + errno_text(status.error()));
  const ChildExit exit(*status);
  // A child that failed before it read all of its input closed the pipe because it failed: its
  // own status and words say why, the broken pipe only that it stopped listening. Which of the
  // two a caller saw would otherwise depend on whether the write came first.
  const bool failed_first = write_errno == EPIPE && !exit.success();
  if (write_errno && !failed_first)
    return failure(ChildFailure::write_input,
                   "cannot write to " + program + ": " + errno_text(*write_errno));
  return ChildOutput{exit, std::move(standard_output), std::move(standard_error)};
}

}  // namespace lanternwick::auth
