#pragma once
// The desktop-integration commands: the log file and folder, showing an entry in the file
// manager, the upload pickers, the notification commands and start at sign-in. Each hands the
// work to a facility of the application handle and answers that facility's own error text.
//
// All are sync commands and run on the main thread; a picker shows its dialog and answers from
// the dialog's response, so the main loop goes on meanwhile.

#include <string_view>

#include "app/commands/call/command_call.h"

namespace lanternwick::commands {

// The most entries one upload picker may answer.
inline constexpr std::size_t kPickerLimit = 10000;

void handle_get_log_path(CommandCall& call);
void handle_reveal_log_folder(CommandCall& call);
void handle_reveal_in_finder(CommandCall& call);
void handle_pick_upload_files(CommandCall& call);
void handle_pick_upload_folders(CommandCall& call);
void handle_pick_download_directory(CommandCall& call);
void handle_test_notification(CommandCall& call);
void handle_notify_transfer_complete(CommandCall& call);
void handle_notify_transfer_failed(CommandCall& call);
void handle_is_autostart_enabled(CommandCall& call);
void handle_set_autostart_enabled(CommandCall& call);

}  // namespace lanternwick::commands
