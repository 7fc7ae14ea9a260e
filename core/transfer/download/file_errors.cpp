/*
 * Joins the caller's context with the errno text and picks the error kind, counting an exceeded
 * quota (EDQUOT) as a full disk.
 */
#include "core/transfer/download/file_errors.h"

#include <cerrno>
#include <string>

#include "core/fs/file_ops.h"

namespace lanternwick::transfer {

CoreError file_error(std::string_view context, int errno_value) {
  std::string message(context);
  message += ": ";
  message += fs::errno_text(errno_value);
  if (errno_value == ENOSPC || errno_value == EDQUOT)
    return CoreError::disk_full(std::move(message));
  return CoreError::io(std::move(message));
}

}  // namespace lanternwick::transfer
