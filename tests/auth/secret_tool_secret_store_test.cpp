// SecretToolSecretStore against a fake secret-tool on PATH (tests/support/fake-secret-tool), which
// keeps its items in a temporary folder, records every call and can be told to fail.

#include "core/auth/secret_tool_secret_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/auth/secret_tool_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace lanternwick::auth {
namespace {

namespace fs = std::filesystem;
using lanternwick::testing::ScopedEnv;
using lanternwick::testing::TempDir;
using testing::holds;
using testing::holds_nothing;
using Call = std::vector<std::string>;

// Each test gets its own folder with a fake secret-tool in bin and that tool's files in state.
// Tests steer the fake by writing files into state and learn what it was asked by reading them
// back, so the store under test runs real child processes throughout.
class FakeSecretToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "bin");
    fs::create_directories(state_dir());
    const fs::path tool = dir_ / "bin" / "secret-tool";
    fs::copy_file(testing::support_dir() / "fake-secret-tool", tool);
    // The file must be executable, or the search along PATH would pass over it.
    fs::permissions(tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    const char* path = std::getenv("PATH");
    // The guards are optionals because their values are known only once the folder exists, which
    // is after the members are constructed.
    path_.emplace("PATH", (dir_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
    state_.emplace("FAKE_SECRET_TOOL_STATE", state_dir().string());
  }
  // The variables are put back in reverse order of setting, while the folder still exists.
  void TearDown() override {
    state_.reset();
    path_.reset();
  }

  fs::path state_dir() const { return dir_ / "state"; }

  // Binary mode keeps bytes such as \r and \xFF as given; several tests depend on them. The
  // temporary stream is closed at the end of the statement, so the file is complete before the
  // tool runs.
  void write_state(const std::string& name, std::string_view content) const {
    std::ofstream(state_dir() / name, std::ios::binary) << content;
  }
  // A file that does not exist reads as an empty string, so calls() gives an empty list before the
  // first call.
  std::string read_state(const std::string& name) const {
    std::ifstream in(state_dir() / name, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  // The arguments of every call of the tool so far, in order.
  std::vector<Call> calls() const {
    std::vector<Call> calls;
    std::istringstream lines(read_state("calls"));
    Call current;
    for (std::string line; std::getline(lines, line);) {
      // The log holds one argument per line and closes each call with this marker. The lines
      // "lookup", "--", "--end--" therefore become one call of two arguments.
      if (line == "--end--") {
        calls.push_back(std::move(current));
        // A moved-from vector has no guaranteed content, so it is cleared before the next call is
        // collected.
        current.clear();
      } else {
        current.push_back(line);
      }
    }
    return calls;
  }

  TempDir dir_;
  std::optional<ScopedEnv> path_;
  std::optional<ScopedEnv> state_;
  // Constructed before SetUp() changes PATH, which works because the program is looked up when a
  // call starts it.
  SecretToolSecretStore store_{"lanternwick.test"};
};

TEST_F(FakeSecretToolTest, RoundTripSendsTheValueOnlyThroughTheStandardStreams) {
  // Outer spaces and characters of two, three and four UTF-8 bytes: trimming or re-encoding would
  // change the value.
  const std::string value = "  tok en \xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80  ";
  ASSERT_TRUE(store_.set("refresh", value).has_value());
  // Written once, exactly, with no line end: the tool stores all of its input.
  EXPECT_EQ(read_state("last-stdin"), value);
  EXPECT_EQ(store_.get("refresh"), holds(value));

  ASSERT_TRUE(store_.set("refresh", "second").has_value());
  EXPECT_EQ(store_.get("refresh"), holds("second"));
  ASSERT_TRUE(store_.remove("refresh").has_value());
  EXPECT_EQ(store_.get("refresh"), holds_nothing());

  // The value appears in none of the argument lists, which other processes could read. The "--"
  // ends the options, so a key that starts with a dash is not taken for one.
  const std::vector<Call> expected = {
      {"store", "--label=Lanternwick (refresh)", "--", "service", "lanternwick.test", "account",
       "refresh"},
      {"lookup", "--", "service", "lanternwick.test", "account", "refresh"},
      {"store", "--label=Lanternwick (refresh)", "--", "service", "lanternwick.test", "account",
       "refresh"},
      {"lookup", "--", "service", "lanternwick.test", "account", "refresh"},
      {"clear", "--", "service", "lanternwick.test", "account", "refresh"},
      {"lookup", "--", "service", "lanternwick.test", "account", "refresh"},
  };
  EXPECT_EQ(calls(), expected);
}

TEST_F(FakeSecretToolTest, AMissingItemReadsAsNoneAndRemovingItSucceeds) {
  EXPECT_EQ(store_.get("absent"), holds_nothing());
  EXPECT_TRUE(store_.remove("absent").has_value());
  // Both calls really reached the tool; the store did not answer from its own knowledge.
  EXPECT_EQ(calls().size(), 2u);
}

// Only the run of \r and \n at the very end is dropped: "value\n\n\r" gives "value", while line
// ends at the front or in the middle and trailing spaces stay.
TEST_F(FakeSecretToolTest, AReadKeepsEverythingButTrailingLineEnds) {
  const struct {
    std::string_view output;
    std::string_view value;
  } cases[] = {
      {"value\r\n", "value"},
      {"value\n\n\r", "value"},
      {"ends in spaces  ", "ends in spaces  "},
      {"\r\ninner\rline\n", "\r\ninner\rline"},
      {"", ""},  // an empty value, not none
  };
  for (const auto& c : cases) {
    write_state("output-lookup", c.output);
    EXPECT_EQ(store_.get("k"), holds(std::string(c.value))) << c.output;
  }

  // 0xFF can't occur in UTF-8. The two good bytes before it have indexes 0 and 1, hence index 2 in
  // the message. A read fails here instead of returning a repaired value.
  write_state("output-lookup", "ab\xFF");
  const auto invalid = store_.get("k");
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error(),
            CoreError::state("security keychain utf8 error: invalid utf-8 sequence of 1 bytes "
                             "from index 2"));
}

// Each case sets what the tool says and how it exits, then checks the store's answer. Text on
// standard error is trimmed and becomes the reason; if nothing is left, the exit status does.
// Status 1 in silence means no match for a read or a removal, but for a write it is a failure.
TEST_F(FakeSecretToolTest, OnlyTheToolsOwnNoMatchAnswerReadsAsNothingStored) {
  enum class Op { get, set, remove };
  const struct {
    Op op;
    std::string_view standard_error;
    int exit_status;
    // The text lacks the "state error: " prefix, since the comparison is made with the error
    // itself and not with its display form.
    std::optional<std::string> error;  // none: the call succeeds (a read answers none)
  } cases[] = {
      {Op::get, "  secret-tool: Cannot autolaunch D-Bus without X11 $DISPLAY\n", 1,
       "security keychain read failed: secret-tool: Cannot autolaunch D-Bus without X11 $DISPLAY"},
      {Op::set, "  secret-tool: Cannot autolaunch D-Bus without X11 $DISPLAY\n", 1,
       "security keychain write failed: secret-tool: Cannot autolaunch D-Bus without X11 $DISPLAY"},
      {Op::remove, "  secret-tool: Cannot autolaunch D-Bus without X11 $DISPLAY\n", 1,
       "security keychain delete failed: secret-tool: Cannot autolaunch D-Bus without X11 "
       "$DISPLAY"},
      {Op::get, "bad \xFF byte", 1, "security keychain read failed: bad \xEF\xBF\xBD byte"},
      {Op::get, "", 2, "security keychain read failed: secret-tool exited with status 2"},
      {Op::set, "", 1, "security keychain write failed: secret-tool exited with status 1"},
      {Op::remove, "\n", 5, "security keychain delete failed: secret-tool exited with status 5"},
      // Only the tool's own no-match answer (status 1, nothing said) is "nothing stored"; a
      // text that merely mentions "not found" is a failure.
      {Op::get, "", 1, std::nullopt},
      {Op::remove, " \n", 1, std::nullopt},
      {Op::get, "Unit dbus-org.freedesktop.secrets.service not found.\n", 1,
       "security keychain read failed: Unit dbus-org.freedesktop.secrets.service not found."},
      {Op::remove, "Unit dbus-org.freedesktop.secrets.service not found.", 1,
       "security keychain delete failed: Unit dbus-org.freedesktop.secrets.service not found."},
      {Op::get, "The specified item could not be found in the keychain.", 44,
       "security keychain read failed: The specified item could not be found in the keychain."},
      {Op::set, "secret-tool: collection not found", 1,
       "security keychain write failed: secret-tool: collection not found"},
  };
  for (const auto& c : cases) {
    const std::string command = c.op == Op::get ? "lookup" : c.op == Op::set ? "store" : "clear";
    // The fail- file carries the text for standard error and the exit- file the status, each for a
    // single command.
    write_state("fail-" + command, c.standard_error);
    write_state("exit-" + command, std::to_string(c.exit_status));
    // Starts out as success, so a read that finds nothing leaves it untouched and only a failed
    // read puts an error in.
    Result<void> outcome;
    if (c.op == Op::get) {
      auto read = store_.get("k");
      if (read.has_value())
        EXPECT_EQ(*read, std::nullopt);
      else
        outcome = fail(read.error());
    } else if (c.op == Op::set) {
      outcome = store_.set("k", "v");
    } else {
      outcome = store_.remove("k");
    }
    if (c.error)
      EXPECT_EQ(outcome, fail(CoreError::state(*c.error))) << c.standard_error;
    else
      EXPECT_TRUE(outcome.has_value()) << c.standard_error << ": " << outcome.error().display();
    // Both files are removed, or the next case with the same command could meet leftovers of this
    // one.
    fs::remove(state_dir() / ("fail-" + command));
    fs::remove(state_dir() / ("exit-" + command));
  }
}

// A read strips trailing line ends, so "trailing\n" would come back changed; refusing it on
// writing keeps what is read equal to what was stored.
TEST_F(FakeSecretToolTest, ValuesTheToolCannotKeepAreRefusedBeforeAnyProcessStarts) {
  const struct {
    std::string value;
    std::string error;
  } cases[] = {
      {"line\nbreak", "security keychain value cannot contain newlines"},
      {"carriage\rreturn", "security keychain value cannot contain newlines"},
      {"trailing\n", "security keychain value cannot contain newlines"},
      {std::string(kSecretToolValueLimit, 'x'), "security keychain value is too long"},
      {std::string(3 * kSecretToolValueLimit, 'x'), "security keychain value is too long"},
  };
  for (const auto& c : cases) EXPECT_EQ(store_.set("k", c.value), fail(CoreError::state(c.error)));
  // The fake creates this file when it is called, so its absence proves that no refused value
  // reached a process.
  EXPECT_FALSE(fs::exists(state_dir() / "calls"));

  // The limit itself is refused above, so the longest accepted value is one byte shorter. This
  // pins the boundary from both sides.
  const std::string longest(kSecretToolValueLimit - 1, 'y');
  ASSERT_TRUE(store_.set("k", longest).has_value());
  EXPECT_EQ(store_.get("k"), holds(longest));
}

TEST_F(FakeSecretToolTest, WithoutTheToolEveryCallFails) {
  TempDir empty;
  // This guard replaces the fixture's PATH with an empty folder for the rest of the test. It is
  // destroyed before TearDown(), so the two restore in the right order.
  ScopedEnv path("PATH", empty.path().string());
  const std::string start_error = "cannot start secret-tool: No such file or directory";
  EXPECT_EQ(store_.get("k"),
            fail(CoreError::state("security keychain read failed: " + start_error)));
  const auto written = store_.set("k", "v");
  EXPECT_EQ(written, fail(CoreError::state("security keychain write failed: " + start_error)));
  EXPECT_EQ(written.error().display(),
            "state error: security keychain write failed: " + start_error);
  EXPECT_EQ(store_.remove("k"),
            fail(CoreError::state("security keychain delete failed: " + start_error)));
}

TEST_F(FakeSecretToolTest, AToolThatNeverAnswersIsKilledAtTheTimeLimit) {
  // A store of its own, because the fixture's store_ is built without this short limit.
  const SecretToolSecretStore store("lanternwick.test", std::chrono::seconds(1));
  const std::string late = "secret-tool did not answer within 1 second";
  for (const std::string command : {"lookup", "store", "clear"}) write_state("hang-" + command, "");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(store.get("k"), fail(CoreError::state("security keychain read failed: " + late)));
  EXPECT_EQ(store.set("k", "v"), fail(CoreError::state("security keychain write failed: " + late)));
  EXPECT_EQ(store.remove("k"), fail(CoreError::state("security keychain delete failed: " + late)));
  // Each call gave up at its own limit instead of waiting for the tool.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  // The hanging tool is tried again for each call; one time-out does not make the store give up on
  // later ones.
  EXPECT_EQ(calls().size(), 3u);

  // Once the tool answers again, the same store object works, so a time-out leaves no lasting
  // state behind.
  fs::remove(state_dir() / "hang-lookup");
  EXPECT_EQ(store.get("k"), holds_nothing());
}

TEST_F(FakeSecretToolTest, OneStoreServesManyThreadsAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 3;
  // One slot per thread, sized beforehand: each thread writes only to its own string, so no lock
  // is needed.
  std::vector<std::string> failures(kThreads);
  {
    // jthread joins on destruction, so the end of this block waits for all threads before the
    // slots are read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // `t` is captured by value because the loop changes it while the threads run.
      threads.emplace_back([&, t] {
        const std::string key = "key-" + std::to_string(t);
        for (int round = 0; round < kRounds; ++round) {
          // The value names thread and round, for example "value 2.1", so an answer meant for
          // another thread or left from an earlier round counts as a wrong read.
          const std::string value = "value " + std::to_string(t) + "." + std::to_string(round);
          if (!store_.set(key, value)) failures[t] += "set failed; ";
          if (store_.get(key) != holds(value)) failures[t] += "wrong read; ";
          if (!store_.remove(key)) failures[t] += "remove failed; ";
        }
      });
    }
  }
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace lanternwick::auth
