#pragma once
// The queue commands, which watch and steer the transfer queue. Each reads its row's arguments in
// order (state first), hands the work to the transfer manager or its store and answers once; a
// CoreError is answered as its display text.
//
// queue_commands.cpp:
//   queue_status (async)                {"jobs":[...],"transfers":[...]}, newest change first.
//                                       Off the main thread: with thousands of stored transfers
//                                       the listing and its text take long enough to stall the
//                                       window, and the front end polls it without end.
//   get_transfer_errors (sync)          the transfer's error records, newest first; [] for an id
//                                       without any.
//   pause_transfer, resume_transfer     set or clear the control's paused flag (an unknown id
//   (sync)                              gets a control too) and record the event only for a
//                                       stored transfer; {"ok":true,"transferId":id}.
//   clear_completed_transfers (sync)    the number of completed, failed and cancelled transfers
//                                       removed, with their orphaned jobs.
//   cancel_transfer (async)             TransferManager::cancel_transfer; the ok object. A
//                                       completed or cancelled transfer is left as it is.
//   retry_all_failed (async)            ensure_session, its outcome ignored, then
//                                       TransferManager::retry_matching over every transfer; the
//                                       count, or the first requeue error when none was requeued.
//
// Sync commands run on the dispatching thread and block it on the store; async ones run on their
// task and block it on the service as well.

#include "app/commands/call/command_call.h"

namespace lanternwick::commands {

void handle_queue_status(CommandCall& call);
void handle_get_transfer_errors(CommandCall& call);
void handle_pause_transfer(CommandCall& call);
void handle_resume_transfer(CommandCall& call);
void handle_clear_completed_transfers(CommandCall& call);
void handle_cancel_transfer(CommandCall& call);
void handle_retry_all_failed(CommandCall& call);

}  // namespace lanternwick::commands
