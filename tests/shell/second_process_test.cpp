// A second process hands its launch to a primary listening in this test process.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/instance/single_instance.h"
#include "tests/support/temp_dir.h"

// Starts a real child process against a primary that lives in the test process and checks the exit
// code, arguments and working directory. SetUp claims the instance in a temporary runtime folder
// and serves it, and run_second_launch points the child at that folder through its environment.
// Deliveries are stored and read under one mutex. Each test is compiled only when the build
// defines the path of its child program.
extern char** environ;

namespace lanternwick::shell {
namespace {

namespace fs = std::filesystem;

// Runs `program` with `args` and XDG_RUNTIME_DIR set to `runtime_dir`; its exit code, or -1.
int run_second_launch(const std::string& program, const std::vector<std::string>& args,
                      const fs::path& runtime_dir) {
  // The inherited value is left out below so that the name occurs once; with two entries, the one
  // a child reads would depend on its library.
  std::vector<std::string> env_texts = {"XDG_RUNTIME_DIR=" + runtime_dir.string()};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (!text.starts_with("XDG_RUNTIME_DIR=")) env_texts.push_back(text);
  }
  std::vector<char*> env;
  // These pointers lead into the strings of env_texts, so that vector must not grow or change from
  // here until the spawn.
  for (std::string& text : env_texts) env.push_back(text.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_texts = {program};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& text : argv_texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), env.data()) != 0) {
    return -1;
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class SecondProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // This has to be the folder the child works out from XDG_RUNTIME_DIR, or it would find no
    // primary.
    Result<SingleInstanceClaim> claim = claim_single_instance(
        runtime_.path() / std::string(kSingleInstanceFolderName), {{"t"}, "/"});
    ASSERT_TRUE(claim.has_value()) << claim.error().display();
    primary_ = std::move(claim->primary);
    ASSERT_NE(primary_, nullptr);
    primary_->serve([this](HandOver launch) {
      std::lock_guard lock(mutex_);
      received_.push_back(std::move(launch));
      changed_.notify_all();
    });
  }

  std::vector<HandOver> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return received_.size() >= count; });
    return received_;
  }

  void expect_handed_over(const std::string& program) {
    const std::vector<std::string> args = {"quarrytide://room?slug=a&token=T", "--second"};
    ASSERT_EQ(run_second_launch(program, args, runtime_.path()), 0);
    const std::vector<HandOver> received = wait_for(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].argv, (std::vector<std::string>{program, args[0], args[1]}));
    // The spawn sets no working directory, so the child inherits this process's own.
    EXPECT_EQ(received[0].cwd, fs::current_path().string());
  }

  testing::TempDir runtime_;
  std::unique_ptr<SingleInstancePrimary> primary_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<HandOver> received_;
};

#ifdef LANTERNWICK_HAND_OVER_CHILD
TEST_F(SecondProcess, TheStartUpStepHandsItsArgumentsOverAndEndsWithZero) {
  expect_handed_over(LANTERNWICK_HAND_OVER_CHILD);
  // Without a primary, the same step would make the launch the primary.
  primary_.reset();
  // The reset has to come first: with the primary still serving, this launch would be handed over
  // and end with 0.
  EXPECT_EQ(run_second_launch(LANTERNWICK_HAND_OVER_CHILD, {}, runtime_.path()), 3);
}
#endif

#ifdef LANTERNWICK_APP_BINARY
TEST_F(SecondProcess, TheApplicationHandsItsArgumentsOverBeforeAnyWindowAndEndsWithZero) {
  expect_handed_over(LANTERNWICK_APP_BINARY);
}
#endif

}  // namespace
}  // namespace lanternwick::shell
