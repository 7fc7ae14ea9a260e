/*
 * Passes both nlohmann object types through one template, so sorted and insertion-ordered values
 * get the same compact text and differ only in key order.
 */
#include "core/json/writer.h"

namespace lanternwick::json {
namespace {

template <class Json>
std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string write_compact(const nlohmann::json& value) { return dump_compact(value); }

std::string write_compact_ordered(const nlohmann::ordered_json& value) {
  return dump_compact(value);
}

nlohmann::json sorted_keys(const nlohmann::ordered_json& value) { return nlohmann::json(value); }

}  // namespace lanternwick::json
