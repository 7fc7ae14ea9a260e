#pragma once
// JsonReadError: the one error a JSON reader gives, and JsonResult<T>.
//
// A reading error is a message ("missing field `id`", "trailing characters", "EOF while parsing a
// value"...) and the place where reading stopped: line counted from 1, column counted in bytes from
// the start of that line. Its text is the message followed by " at line L column C".
//
// Callers that hand the failure on as a CoreError use to_core_error(): the service client reports a
// reply it cannot read as a network error carrying that text.

#include <cstddef>
#include <expected>
#include <string>

#include "core/error/error.h"

namespace lanternwick::json {

struct JsonReadError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  // message + " at line L column C".
  std::string text() const;
  // CoreError::network(text()).
  CoreError to_core_error() const;

  friend bool operator==(const JsonReadError&, const JsonReadError&) = default;
};

template <class T>
using JsonResult = std::expected<T, JsonReadError>;

}  // namespace lanternwick::json
