/*
 * Starts small Unix programs through run_child and checks what comes back: the exit status, both
 * output streams, or an error that names the stage that failed. A command is given as its
 * arguments, the input to feed it and whether to collect its output. A child that ran and failed
 * is still a result, while one that could not be started is an error. The last tests cover what
 * must not leak, a SIGPIPE state into the calling thread and open descriptors into the child.
 */
#include "core/auth/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace lanternwick::auth {
namespace {

// For tests in which the child must run. The message is only evaluated when the check fails, so
// error() is not touched on success; a failure yields an empty output and the test goes on.
ChildOutput run_ok(const ChildCommand& command) {
  auto run = run_child(command);
  EXPECT_TRUE(run.has_value()) << run.error().message;
  return run ? std::move(*run) : ChildOutput{ChildExit(-1), {}, {}};
}

TEST(ChildProcess, PassesArgumentsAsTheyAreWithoutAShell) {
  // printf reuses its format for each argument, so five arguments give five bars, and a split or
  // expanded one would show.
  const auto run = run_ok({{"printf", "%s|", "a b", "$HOME", ";", "*", "`id`"}, {}, true});
  EXPECT_TRUE(run.exit.success());
  EXPECT_EQ(run.standard_output, "a b|$HOME|;|*|`id`|");
}

TEST(ChildProcess, CollectsBothStreamsAndTheExitStatus) {
  const auto run = run_ok({{"sh", "-c", "printf out; printf err >&2; exit 3"}, {}, true});
  EXPECT_EQ(run.exit.exit_code(), 3);
  EXPECT_FALSE(run.exit.success());
  EXPECT_EQ(run.exit.describe(), "exited with status 3");
  EXPECT_EQ(run.standard_output, "out");
  EXPECT_EQ(run.standard_error, "err");

  // The shell kills itself, so there is a signal and no exit code.
  const auto killed = run_ok({{"sh", "-c", "kill -9 $$"}, {}, true});
  EXPECT_EQ(killed.exit.signal(), SIGKILL);
  EXPECT_EQ(killed.exit.exit_code(), std::nullopt);
  EXPECT_EQ(killed.exit.describe(), "was terminated by signal 9");
}

// tee echoes its input to both streams as it reads: with every pipe far beyond its buffer, the
// exchange only finishes when input is written while both outputs are drained.
TEST(ChildProcess, FeedsInputWhileDrainingBothOutputs) {
  std::string input(1 << 20, '\0');
  // The repeating alphabet makes lost or reordered blocks visible, which a constant fill would
  // hide.
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>('a' + i % 26);
  const auto run = run_ok({{"tee", "/dev/stderr"}, input, true});
  EXPECT_TRUE(run.exit.success());
  EXPECT_EQ(run.standard_output, input);
  EXPECT_EQ(run.standard_error, input);
}

TEST(ChildProcess, DiscardedOutputIsNotCollected) {
  const auto run = run_ok({{"echo", "hello"}, {}, false});
  EXPECT_TRUE(run.exit.success());
  EXPECT_EQ(run.standard_output, "");
}

TEST(ChildProcess, AProgramThatIsNotOnThePathIsAStartError) {
  auto run = run_child({{"lanternwick-no-such-program"}, {}, true});
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().stage, ChildFailure::start);
  EXPECT_EQ(run.error().message,
            "cannot start lanternwick-no-such-program: No such file or directory");
}

TEST(ChildProcess, AChildThatLeavesItsInputUnreadIsAWriteErrorNotASignal) {
  // 4 MiB is more than a pipe holds by default, so the write can't finish unless the child reads.
  const std::string input(4 << 20, 'x');
  auto run = run_child({{"true"}, input, true});
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().stage, ChildFailure::write_input);
  EXPECT_EQ(run.error().message, "cannot write to true: Broken pipe");

  // Nothing of the guard stays behind on this thread.
  sigset_t blocked;
  sigset_t pending;
  // With a null set, pthread_sigmask changes nothing and only reports the current mask.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &blocked), 0);
  ASSERT_EQ(::sigpending(&pending), 0);
  EXPECT_EQ(::sigismember(&blocked, SIGPIPE), 0);
  EXPECT_EQ(::sigismember(&pending, SIGPIPE), 0);
}

TEST(ChildProcess, AChildThatFailsBeforeReadingItsInputReportsItsOwnFailure) {
  const std::string input(4 << 20, 'x');
  auto run = run_child({{"sh", "-c", "echo 'keyring is locked' >&2; exit 3"}, input, true});
  // The input goes unread here too, but the child's non-zero exit takes precedence over the broken
  // pipe, so its message is not lost.
  ASSERT_TRUE(run.has_value()) << run.error().message;
  EXPECT_FALSE(run->exit.success());
  EXPECT_EQ(run->standard_error, "keyring is locked\n");
}

TEST(ChildProcess, TheChildGetsNoOtherDescriptorOfTheProcess) {
  const int inheritable = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(inheritable, 0);
  // A high number is unlikely to be in use by the shell itself, so finding 57 open in the child
  // would mean it was inherited.
  ASSERT_EQ(::dup2(inheritable, 57), 57);
  const auto run = run_ok(
      {{"sh", "-c", "if [ -e /proc/self/fd/57 ]; then echo open; else echo closed; fi"}, {}, true});
  ::close(57);
  ::close(inheritable);
  EXPECT_EQ(run.standard_output, "closed\n");
}

}  // namespace
}  // namespace lanternwick::auth
