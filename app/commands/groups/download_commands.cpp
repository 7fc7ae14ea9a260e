// Queueing a download batch, and the default download folder.

#include <nlohmann/json.hpp>

#include <utility>

#include "app/commands/call/command_arg_input.h"
#include "app/commands/call/command_inputs.h"
#include "app/commands/answers/transfer_answers.h"
#include "app/commands/groups/download_commands.h"
#include "app/platform/download_folder.h"
#include "app/state/app_state.h"
#include "core/text/utf8.h"

namespace lanternwick::commands {

void handle_enqueue_download(CommandCall& call) {
  auto state = call.state<app::AppState>();
  if (!state) return call.fail(state.error());
  auto input = command_arg_input<DownloadInput>(call.invoke(), "input");
  if (!input) return call.fail(input.error());

  // No session is not a refusal here: the planner's request reports it.
  (void)(*state)->auth.ensure_session(std::nullopt, std::nullopt, call.stop());

  // A reference into the state, valid for the whole handler because the local state pointer is
  // held until it returns.
  const app::UserFolders& folders = *(*state)->folders;
  // Resolved before the enqueue call, since a refused destination must leave the queue untouched.
  auto destination = app::resolve_download_destination(input->destination_dir,
                                                       app::default_download_dir(folders), folders);
  if (!destination) return call.fail(destination.error());

  // The input's ids and label and the destination are moved away here, so the code below may use
  // only the result.
  auto queued =
      (*state)->transfers.enqueue_downloads(std::move(input->room_id), std::move(input->media_ids),
                                            std::move(*destination), std::move(input->label));
  if (!queued) return call.fail(queued.error());
  call.succeed(to_json_text(enqueue_download_tree(*queued)));
}

void handle_default_download_directory(CommandCall& call) {
  std::shared_ptr<app::UserFolders> folders;
  // The order of the tests matters: the folders pointer is looked at only once the state is known
  // to exist. A failed state lookup is not answered as an error.
  if (auto state = call.state<app::AppState>(); state && (*state)->folders) {
    folders = (*state)->folders;
  } else {
    folders = app::system_user_folders();
  }
  const auto folder = app::default_download_dir(*folders);
  // The answer is text for the page; where bytes were replaced, it no longer names the same folder
  // on disk.
  call.succeed(to_json_text(nlohmann::json(text::decode_utf8_lossy(folder.native()))));
}

}  // namespace lanternwick::commands
