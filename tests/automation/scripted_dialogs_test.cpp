/*
 * Tests dialogs that take their answers from a file, one JSON line for each dialog, and the
 * removal of the automation flag from the arguments. A dialog call does not run its callback but
 * posts it through a function given at construction; PostedWork stands in for the main loop and
 * holds the callbacks until run(). A dialog that finds no usable answer reports a cancel.
 */
#include "app/automation/scripted_dialogs.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/automation/test_hooks.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace lanternwick::automation {
namespace {

using testing::TempDir;
using Paths = std::vector<std::string>;

TEST(ScriptedAnswers, ReadsPathsAndCancelsLineByLine) {
  auto answers = parse_scripted_answers(
      "[\"/tmp/a\", \"/tmp/b c\"]\n\n  \r\nnull\n[]\n[\"/tmp/<img src=x>\\n\"]");
  ASSERT_TRUE(answers) << answers.error().message();
  // Blank lines, here the second and third, use up no answer, so six lines give four.
  ASSERT_EQ(answers->size(), 4u);
  EXPECT_EQ((*answers)[0], (Paths{"/tmp/a", "/tmp/b c"}));
  EXPECT_EQ((*answers)[1], std::nullopt);
  EXPECT_EQ((*answers)[2], std::nullopt) << "an empty choice is a cancel";
  EXPECT_EQ((*answers)[3], (Paths{"/tmp/<img src=x>\n"}));
}

TEST(ScriptedAnswers, MalformedLinesNameTheirLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Blank lines do count towards the line number: [1] stands third after two empty lines. It fails
  // because its entry is not a string.
  for (const Case& c : {Case{"null\n/tmp/a\n", "line 2: "}, Case{"\n\n[1]\n", "line 3: "},
                        Case{"{\"path\": \"/a\"}", "line 1: "}, Case{"[\"/a\"", "line 1: "}}) {
    auto answers = parse_scripted_answers(c.text);
    ASSERT_FALSE(answers) << c.text;
    EXPECT_TRUE(answers.error().message().starts_with(c.error)) << answers.error().message();
  }
}

// Runs what the dialogs post only when the test says so, as the main loop would later.
struct PostedWork {
  std::vector<std::function<void()>> queued;
  ScriptedDialogs::Post post() {
    return [this](std::function<void()> work) { queued.push_back(std::move(work)); };
  }
  void run() {
    // The queue is emptied before anything runs, so work that posts more lands in the next run()
    // and cannot disturb the loop over this one.
    auto work = std::move(queued);
    queued.clear();
    for (auto& w : work) w();
  }
};

TEST(ScriptedDialogs, AnswersInOrderAcrossDialogsAndSeesAppendedLines) {
  TempDir dir;
  const auto file = dir / "dialogs.jsonl";
  testing::write_whole_file(file, "[\"/data/up\", \"/data/more\"]\n[\"/data/down\", \"/x\"]\n");
  PostedWork main_loop;
  ScriptedDialogs dialogs(file, main_loop.post());

  std::optional<Paths> folders;
  std::optional<std::string> folder;
  bool folders_done = false;
  dialogs.pick_folders([&](std::optional<Paths> p) { folders = p, folders_done = true; });
  EXPECT_FALSE(folders_done) << "the answer arrives through the main loop, not in the call";
  dialogs.pick_folder("/start", [&](std::optional<std::string> f) { folder = f; });
  main_loop.run();
  EXPECT_EQ(folders, (Paths{"/data/up", "/data/more"}));
  EXPECT_EQ(folder, "/data/down") << "a single-folder dialog takes the first path";

  // Past the last answer: a cancel; an answer appended later is the next dialog's.
  std::optional<Paths> files{Paths{"stale"}};
  // A dialog past the end still uses up its turn. This is the third, so the null appended below as
  // the third answer goes to nobody, and the next dialog takes the fourth, /late.
  dialogs.pick_files([&](std::optional<Paths> p) { files = p; });
  main_loop.run();
  EXPECT_EQ(files, std::nullopt);
  testing::write_whole_file(file, testing::read_whole_file(file) + "null\n[\"/late\"]\n");
  dialogs.pick_files([&](std::optional<Paths> p) { files = p; });
  main_loop.run();
  EXPECT_EQ(files, (Paths{"/late"})) << "the fourth dialog takes the fourth answer";
}

TEST(ScriptedDialogs, UnreadableOrMalformedFilesCancel) {
  TempDir dir;
  PostedWork main_loop;
  ScriptedDialogs missing(dir / "absent", main_loop.post());
  // Prefilled so that a callback that never ran would be noticed.
  std::optional<std::string> folder{"stale"};
  missing.pick_folder(std::nullopt, [&](std::optional<std::string> f) { folder = f; });

  const auto bad = dir / "bad";
  // The first line is valid, yet /a is not handed out: the whole file has to parse.
  testing::write_whole_file(bad, "[\"/a\"]\nnot json\n");
  ScriptedDialogs malformed(bad, main_loop.post());
  std::optional<Paths> files{Paths{"stale"}};
  malformed.pick_files([&](std::optional<Paths> p) { files = p; });
  main_loop.run();
  EXPECT_EQ(folder, std::nullopt);
  EXPECT_EQ(files, std::nullopt) << "a malformed file answers nothing of it";
}

TEST(AutomationFlag, IsTakenOutOfTheArgumentsAfterTheProgramName) {
  using Args = std::vector<std::string>;
  // Index 0 is the program name and is left alone, so a lone --automation is not found; later
  // exact matches go, repeats included, but --automation=1 stays.
  struct Case {
    Args args;
    bool found;
    Args left;
  };
  const std::vector<Case> cases = {
      {{"lanternwick", "--automation", "quarrytide://x"}, true, {"lanternwick", "quarrytide://x"}},
      {{"lanternwick", "--automation", "--automation"}, true, {"lanternwick"}},
      {{"--automation"}, false, {"--automation"}},
      {{"lanternwick", "--automation=1", "--automationx"},
       false,
       {"lanternwick", "--automation=1", "--automationx"}},
      {{}, false, {}},
  };
  for (Case c : cases) {
    // take_automation_flag edits c.args in place, so the original is kept for the failure message.
    const Args before = c.args;
    EXPECT_EQ(take_automation_flag(c.args), c.found) << ::testing::PrintToString(before);
    EXPECT_EQ(c.args, c.left) << ::testing::PrintToString(before);
  }
}

}  // namespace
}  // namespace lanternwick::automation
