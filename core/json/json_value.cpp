/*
 * Binds the record templates to nlohmann::json, with one entry point answering JsonResult and the
 * other Result.
 */
#include "core/json/json_value.h"

#include "core/json/record.h"

namespace lanternwick::json {

JsonResult<nlohmann::json> parse_json_value(std::string_view input) {
  return parse_json<nlohmann::json>(input);
}

Result<nlohmann::json> read_json_value(std::string_view input) {
  return read_json<nlohmann::json>(input);
}

}  // namespace lanternwick::json
