#pragma once
// read_json_value: any single JSON text (object, array, string, number, true, false, null) read
// into a tree, under the rules of the record readers: white space is space, tab, line feed and
// carriage return only; nothing else may follow the value; arrays and objects nest at most 127
// levels. Used where a reply's content does not matter (the sign-out reply) and for fields that
// hold arbitrary JSON.
//
// In the tree, integers from 0 to 2^64-1 are unsigned, negative ones down to -2^63 signed, every
// other number a double; object keys are kept in ascending byte order, and a key given twice keeps
// its last value.
//
// Stateless; any thread.

#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error/error.h"
#include "core/json/read_error.h"

namespace lanternwick::json {

// The reader's own error.
JsonResult<nlohmann::json> parse_json_value(std::string_view input);

// A failure as CoreError::network carrying the error's text.
Result<nlohmann::json> read_json_value(std::string_view input);

}  // namespace lanternwick::json
