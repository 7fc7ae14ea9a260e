/*
 * Builds the message for a cancellation that held locally while the remote cleanup stayed
 * unconfirmed.
 */
#include "core/transfer/queue/cancel_transfer.h"

#include <string>

namespace lanternwick::transfer {

std::string remote_cleanup_text(const CoreError& error) {
  return "Stopped locally. Brackenfold could not confirm remote upload cleanup: " + error.display();
}

}  // namespace lanternwick::transfer
