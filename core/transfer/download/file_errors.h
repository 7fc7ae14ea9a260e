#pragma once
// A failed file operation of the download path as a CoreError: "{context}: {system text}", of kind
// disk_full when the system reports a full disk (on Linux only ENOSPC and EDQUOT), io otherwise.
// Pure; any thread.

#include <string_view>

#include "core/error/error.h"

namespace lanternwick::transfer {

CoreError file_error(std::string_view context, int errno_value);

}  // namespace lanternwick::transfer
