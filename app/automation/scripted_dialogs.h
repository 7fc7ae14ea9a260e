#pragma once
// ScriptedDialogs: the native dialogs of an end-to-end run, answered from a file instead of a
// picker, so that a WebDriver session (which reaches only the page) can drive uploads and
// downloads. Built only with LANTERNWICK_TEST_HOOKS; the application uses it when
// LANTERNWICK_TEST_DIALOGS names the file.
//
// The file holds one answer per line, taken in the order the dialogs open (the n-th dialog of the
// process takes the n-th answer):
//   ["/abs/a", "/abs/b"]   the chosen paths (JSON array of texts; a single-folder dialog takes
//                          the first); an empty array is a cancel
//   null                   the dialog is cancelled
// Blank lines are skipped. The file is read afresh at each dialog, so a test may append answers
// while the application runs. A dialog without an answer, an unreadable file or a malformed
// line answers cancel and logs a warning, the line number included.
//
// Like every Dialogs, a call returns at once and `done` runs once, through `post` (the shell passes
// run_on_main, so it runs on the main thread). Any thread.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/host/app_handle.h"
#include "core/error/error.h"

namespace lanternwick::automation {

inline constexpr std::string_view kTestDialogsVariable = "LANTERNWICK_TEST_DIALOGS";

// One line of the file: the paths, or none for a cancel.
using ScriptedAnswer = std::optional<std::vector<std::string>>;

// Reads the whole file text. Errors name the 1-based line: "line 3: ...".
Result<std::vector<ScriptedAnswer>> parse_scripted_answers(std::string_view text);

class ScriptedDialogs final : public host::Dialogs {
 public:
  using Post = std::function<void(std::function<void()>)>;
  ScriptedDialogs(std::filesystem::path file, Post post);

  void pick_files(host::PickedPaths done) override;
  void pick_folders(host::PickedPaths done) override;
  void pick_folder(std::optional<std::string> start, host::PickedFolder done) override;

 private:
  // The next answer of the file; none (a cancel) when there is no usable one.
  ScriptedAnswer take_next();

  std::filesystem::path file_;
  Post post_;
  std::mutex mutex_;
  std::size_t taken_ = 0;  // guarded by mutex_
};

}  // namespace lanternwick::automation
