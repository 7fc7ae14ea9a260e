/*
 * Renders a reading error as one line of text and wraps that text as a network CoreError.
 */
#include "core/json/read_error.h"

namespace lanternwick::json {

std::string JsonReadError::text() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

CoreError JsonReadError::to_core_error() const { return CoreError::network(text()); }

}  // namespace lanternwick::json
