#pragma once
// How a transfer made queued gets its job: one rule for every path that makes a row queued (a new
// upload, a batch's rows, a planned download, a retry), so that what the user does to a row from
// the moment it is listed stands.
//   1. install_control before the save (or the retry's claim) that makes the row queued: from its
//      commit the row is in the queue the page polls, and a pause or a cancellation from then on
//      must land on the control its job reads;
//   2. withdraw_control when that save or claim did not happen after all;
//   3. may_start_job once it did, instead of a fresh control: the installed one, with whatever
//      pause or cancellation reached it, is never replaced at the start.
// And a start that throws before the row's job has it: fail_unstarted with panic_error, so that
// the row is never left queued without a job until the next start of the application.
//
// Any thread; each call holds the manager's controls lock for one read or write only.

#include <exception>
#include <optional>
#include <string_view>

#include "core/error/error.h"
#include "core/transfer/queue/transfer_control.h"
#include "core/transfer/queue/transfer_manager.h"

namespace lanternwick::transfer {

// Registers `control` for the transfer and answers the control it read there just before (the
// default one when it had none); the poisoned-lock error.
Result<TransferControl> install_control(const TransferManager& manager,
                                        std::string_view transfer_id, TransferControl control);

// `previous` comes back, unless the control is no longer `installed` (a pause, resume or
// cancellation reached it since), which then stays. A poisoned lock: nothing. (The default
// control put back reads the same as none.)
void withdraw_control(const TransferManager& manager, std::string_view transfer_id,
                      const TransferControl& installed, const TransferControl& previous);

// Whether the transfer gets its job: not when its control is cancelled, whose row is then set
// cancelled (the cancellation writes that too; this only makes sure the row is never left queued
// without a job); a paused one gets its job, which starts paused. The poisoned-lock error.
Result<bool> may_start_job(const TransferManager& manager, std::string_view transfer_id);

// The error of what was thrown across a thread boundary of the engine (a pipeline's starting
// step): state "task panicked: {what()}", or "task panicked: unknown exception" for what is not a
// std::exception.
CoreError panic_error(std::exception_ptr thrown);

// fail_transfer for a transfer made queued whose start threw before its job had it. Never throws:
// what the store throws meanwhile is dropped (the row stays, for the next start's recovery).
void fail_unstarted(const TransferManager& manager, std::string_view transfer_id,
                    const CoreError& error) noexcept;

}  // namespace lanternwick::transfer
