/*
 * Answers dialog requests from a text file of JSON lines. Each request takes the next index, reads
 * and parses the whole file again, and picks the answer at that index. The result, or a cancel
 * when none can be had, goes to the caller's callback through post_. The counter is the only state
 * that changes between requests, so answers already used must stay in the file.
 */
#include "app/automation/scripted_dialogs.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/logging/logging.h"
#include "core/log/log.h"

namespace lanternwick::automation {
namespace {

bool blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

Result<ScriptedAnswer> parse_line(std::string_view line) {
  // With exceptions off, bad JSON gives a discarded value, which is neither null nor an array and
  // so ends in the error below.
  auto value = nlohmann::json::parse(line, nullptr, false);
  if (value.is_null() && !value.is_discarded()) return ScriptedAnswer{};
  if (!value.is_array()) return std::unexpected(CoreError::invalid_input("not an array or null"));
  std::vector<std::string> paths;
  for (const auto& item : value) {
    if (!item.is_string()) return std::unexpected(CoreError::invalid_input("a path is not a text"));
    paths.push_back(item.get<std::string>());
  }
  // An empty array becomes a cancel here, so an answer that holds a value has at least one path.
  if (paths.empty()) return ScriptedAnswer{};
  return ScriptedAnswer{std::move(paths)};
}

}  // namespace

Result<std::vector<ScriptedAnswer>> parse_scripted_answers(std::string_view text) {
  std::vector<ScriptedAnswer> answers;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    if (blank(line)) continue;
    auto answer = parse_line(line);
    if (!answer) {
      return std::unexpected(CoreError::invalid_input("line " + std::to_string(number) + ": " +
                                                      std::string(answer.error().message())));
    }
    answers.push_back(std::move(*answer));
  }
  return answers;
}

ScriptedDialogs::ScriptedDialogs(std::filesystem::path file, Post post)
    : file_(std::move(file)), post_(std::move(post)) {}

ScriptedAnswer ScriptedDialogs::take_next() {
  std::size_t index = 0;
  {
    std::lock_guard lock(mutex_);
    // The index is used up before the file is opened, so a dialog that fails to read it still
    // consumes its turn. The lock covers only the counter, not the file work.
    index = taken_++;
  }
  std::ifstream in(file_, std::ios::binary);
  if (!in) {
    log::warn(app::kAppLogTarget, "scripted dialogs: the answer file cannot be read",
              {{"file", file_.string()}});
    return std::nullopt;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // One malformed line anywhere fails the whole parse, so it cancels this dialog even when its own
  // answer is well formed.
  auto answers = parse_scripted_answers(text);
  if (!answers) {
    log::warn(app::kAppLogTarget, "scripted dialogs: the answer file is malformed",
              {{"error", answers.error().message()}});
    return std::nullopt;
  }
  if (index >= answers->size()) {
    log::warn(app::kAppLogTarget, "scripted dialogs: no answer left; the dialog is cancelled",
              {{"dialog", std::to_string(index + 1)}});
    return std::nullopt;
  }
  return std::move((*answers)[index]);
}

void ScriptedDialogs::pick_files(host::PickedPaths done) {
  // take_next runs here, on the calling thread, while the work is being built; only done waits for
  // post_.
  post_([done = std::move(done), answer = take_next()]() mutable { done(std::move(answer)); });
}

void ScriptedDialogs::pick_folders(host::PickedPaths done) {
  post_([done = std::move(done), answer = take_next()]() mutable { done(std::move(answer)); });
}

void ScriptedDialogs::pick_folder(std::optional<std::string>, host::PickedFolder done) {
  std::optional<std::string> folder;
  // front() needs a non-empty list, which parse_line ensures.
  if (auto answer = take_next()) folder = std::move(answer->front());
  post_(
      [done = std::move(done), folder = std::move(folder)]() mutable { done(std::move(folder)); });
}

}  // namespace lanternwick::automation
