/*
 * Turns calls from the page into desktop actions and their outcomes into JSON text or an error
 * text. Arguments are read before a facility is asked to act, so a call with a bad argument shows
 * no dialog or notification. Handlers whose action yields no data share one answering helper, and
 * the two upload pickers share another. The pickers return before there is an answer, so their
 * callbacks hold a responder of their own and nothing that refers to the call.
 */
#include "app/commands/groups/desktop_commands.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/call/arg_readers.h"
#include "app/logging/daily_log_file.h"
#include "app/logging/logging.h"
#include "app/platform/data_dirs.h"
#include "app/platform/download_folder.h"
#include "app/state/app_state.h"
#include "core/json/writer.h"
#include "core/text/utf8.h"

namespace lanternwick::commands {
namespace {

// Paths go to the page as text; bytes that are not UTF-8 become U+FFFD.
std::string path_json(const std::filesystem::path& path) {
  // Going through a JSON value makes the path a quoted, escaped string, so a quote or backslash in
  // a file name cannot break the answer.
  return json::write_compact(nlohmann::json(text::decode_utf8_lossy(path.native())));
}

// Drops whatever value the facility returned, so one helper fits every T, and the page learns only
// that the request succeeded.
template <class T>
void answer_null_or_failure(CommandCall& call, const host::FacilityResult<T>& result) {
  if (!result) return call.fail(result.error());
  call.succeed("null");
}

// An absent selection answers an empty list, not an error. The limit is inclusive: 10000 entries
// are answered, 10001 fail as a whole with the caller's text, and the list is never cut short.
void answer_picked(const Responder& responder,
                   const std::optional<std::vector<std::string>>& picked, std::string_view too_many) {
  if (!picked) return responder.succeed("[]");
  if (picked->size() > kPickerLimit) return responder.fail(too_many);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& path : *picked) list.push_back(text::decode_utf8_lossy(path));
  responder.succeed(json::write_compact(list));
}

}  // namespace

// Prefers the path recorded in the slot. Without one it builds a path from the log folder and the
// file prefix, and does not check that a file exists there.
void handle_get_log_path(CommandCall& call) {
  if (const auto* recorded = app::log_path_slot().get()) return call.succeed(path_json(*recorded));
  call.succeed(path_json(app::log_dir() / std::string(app::kLogFilePrefix)));
}

void handle_reveal_log_folder(CommandCall& call) {
  const auto data = app::per_user_app_data_dir();
  if (!data) return call.fail("log folder unavailable");
  const auto folder = *data / std::string(app::kLogSubfolder);
  // The error_code overload keeps a failed creation from throwing. That failure and the result of
  // opening the folder are both dropped, so once the data folder is known the page gets the path,
  // even if no window appeared.
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  (void)call.app().file_manager().open_folder(folder);
  call.succeed(path_json(folder));
}

void handle_reveal_in_finder(CommandCall& call) {
  auto path = read_text_arg(call.invoke(), "path");
  if (!path) return call.fail(path.error());
  // The entry exactly as sent: no trimming, links followed.
  struct stat st {};
  // Because stat follows links, a link whose target is gone counts as missing. Any other stat
  // failure, such as a folder on the way that may not be searched, gets the same text.
  if (::stat(path->c_str(), &st) != 0) return call.fail("path does not exist: " + *path);
  answer_null_or_failure(call, call.app().file_manager().reveal_item(*path));
}

// The pickers answer from the dialog's response, through a copy of the call's responder.
void handle_pick_upload_files(CommandCall& call) {
  call.app().dialogs().pick_files(
      [responder = call.invoke().responder](std::optional<std::vector<std::string>> picked) {
        answer_picked(responder, picked,
                      "Select no more than 10000 files at once. Split the upload by shot or "
                      "folder.");
      });
}

void handle_pick_upload_folders(CommandCall& call) {
  call.app().dialogs().pick_folders(
      [responder = call.invoke().responder](std::optional<std::vector<std::string>> picked) {
        answer_picked(responder, picked,
                      "Select no more than 10000 folders at once. Split the upload into smaller "
                      "groups.");
      });
}

void handle_pick_download_directory(CommandCall& call) {
  auto start_text = read_optional_text_arg(call.invoke(), "defaultPath");
  if (!start_text) return call.fail(start_text.error());
  // The given folder, untrimmed, when it is one; else the default download folder.
  std::optional<std::string> start;
  // An absent argument and an empty one both lead to the default folder.
  if (*start_text && !(*start_text)->empty()) {
    std::error_code error;
    // With the error_code overload a missing or unreadable path gives false instead of throwing,
    // so it falls through to the default as a plain file does.
    if (std::filesystem::is_directory(**start_text, error)) start = **start_text;
  }
  if (!start) {
    std::shared_ptr<app::UserFolders> folders;
    // The state is optional here: without it, or without folders in it, the desktop's own are used
    // and the command goes on.
    if (auto state = call.state<app::AppState>(); state && (*state)->folders) {
      folders = (*state)->folders;
    } else {
      folders = app::system_user_folders();
    }
    start = app::default_download_dir(*folders).native();
  }
  call.app().dialogs().pick_folder(
      std::move(start), [responder = call.invoke().responder](std::optional<std::string> picked) {
        // A dismissed dialog answers null, where the upload pickers answer an empty list.
        if (!picked) return responder.succeed("null");
        responder.succeed(path_json(*picked));
      });
}

void handle_test_notification(CommandCall& call) {
  answer_null_or_failure(
      call, call.app().notifier().show("Quarrytide Lanternwick", "Notifications are working."));
}

void handle_notify_transfer_complete(CommandCall& call) {
  auto name = read_text_arg(call.invoke(), "fileName");
  if (!name) return call.fail(name.error());
  answer_null_or_failure(call,
                         call.app().notifier().show("Transfer complete",
                                                    *name + " finished transferring."));
}

void handle_notify_transfer_failed(CommandCall& call) {
  auto name = read_text_arg(call.invoke(), "fileName");
  if (!name) return call.fail(name.error());
  // Both texts are read before anything is shown. With "a.mov" and "disk full" the body reads
  // "a.mov: disk full".
  auto reason = read_text_arg(call.invoke(), "reason");
  if (!reason) return call.fail(reason.error());
  answer_null_or_failure(call,
                         call.app().notifier().show("Transfer failed", *name + ": " + *reason));
}

void handle_is_autostart_enabled(CommandCall& call) {
  auto enabled = call.app().autostart().is_enabled();
  // This tests whether the query worked, not the flag itself; a disabled autostart is a success
  // that answers false.
  if (!enabled) return call.fail(enabled.error());
  call.succeed(*enabled ? "true" : "false");
}

void handle_set_autostart_enabled(CommandCall& call) {
  auto enabled = read_bool_arg(call.invoke(), "enabled");
  if (!enabled) return call.fail(enabled.error());
  auto& autostart = call.app().autostart();
  answer_null_or_failure(call, *enabled ? autostart.enable() : autostart.disable());
}

}  // namespace lanternwick::commands
