/*
 * Builds a drop's JSON tree and writes it compactly.
 */
#include "app/shell/window/drop_payload.h"

#include <nlohmann/json.hpp>

#include "core/json/writer.h"
#include "core/text/utf8.h"

namespace lanternwick::shell {

std::string drop_payload(const std::vector<std::string>& paths, int x, int y) {
  // Starts as an explicit array, so that a drop without paths is written as [] and not as null.
  nlohmann::json names = nlohmann::json::array();
  for (const std::string& path : paths) names.push_back(text::decode_utf8_lossy(path));
  nlohmann::json payload = nlohmann::json::object();
  payload["paths"] = std::move(names);
  payload["position"] = {{"x", x}, {"y", y}};
  return json::write_compact(payload);
}

}  // namespace lanternwick::shell
