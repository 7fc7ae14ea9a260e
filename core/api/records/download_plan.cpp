/*
 * Builds the JSON request bodies for creating and renewing a download.
 */
#include "core/api/records/download_plan.h"

namespace lanternwick::api {

nlohmann::json create_download_body(std::string_view room_id,
                                    std::span<const std::string> media_ids) {
  // Starting from an explicit array makes an empty media_ids give [] instead of null.
  nlohmann::json ids = nlohmann::json::array();
  for (const std::string& id : media_ids) ids.push_back(id);
  nlohmann::json body = nlohmann::json::object();
  body["mediaIds"] = std::move(ids);
  body["roomId"] = std::string(room_id);
  return body;
}

nlohmann::json renew_download_body() { return nlohmann::json::object(); }

}  // namespace lanternwick::api
