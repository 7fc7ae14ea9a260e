#pragma once
// The download commands, which queue downloads. Each reads its row's arguments in order (state
// first), hands the work to the transfer manager or its store and answers once; a CoreError is
// answered as its display text.
//
// download_commands.cpp:
//   enqueue_download (async)            ensure_session, its outcome ignored (a missing session
//                                       shows as the planner's error); the destination from
//                                       destinationDir and the default folder
//                                       (app/platform/download_folder.h; its error text is the
//                                       answer, nothing queued); TransferManager::enqueue_downloads
//                                       with the ids as received; {"jobId","transferIds"}.
//   default_download_directory (sync)   the default folder as text (lossy UTF-8); never fails.
//                                       It takes no state: the folders of the managed AppState
//                                       when there is one, else the desktop's own.
//
// Sync commands run on the dispatching thread and block it on the store; async ones run on their
// task and block it on the service as well.

#include "app/commands/call/command_call.h"

namespace lanternwick::commands {

void handle_enqueue_download(CommandCall& call);
void handle_default_download_directory(CommandCall& call);

}  // namespace lanternwick::commands
