#pragma once
// The texts of a cancellation (TransferManager::cancel_transfer, implemented in
// transfer_manager_cancel.cpp).
//
// A cancellation is final: the control is marked cancelled before anything else, every live job of
// the transfer is woken at once, and the stored state becomes cancelled, which no later change
// leaves. The release of an upload's service session comes after the local cancellation and never
// undoes it: when the service cannot confirm it, the user is told through the transfer's error.

#include <string>
#include <string_view>

#include "core/error/error.h"

namespace lanternwick::transfer {

// Error-record kind of a release the service did not confirm.
inline constexpr std::string_view kRemoteCancelFailedKind = "remote_cancel_failed";

// The transfer's error, and the record's message, when the release failed with `error`:
// "Stopped locally. Brackenfold could not confirm remote upload cleanup: {display text}".
std::string remote_cleanup_text(const CoreError& error);

}  // namespace lanternwick::transfer
