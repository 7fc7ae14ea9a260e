/*
 * Converts the persisted session to and from its stored text through one field table, so both
 * directions agree on the keys, and builds the claim request body.
 */
#include "core/api/records/launch.h"

#include "core/json/writer.h"

namespace lanternwick::api {

json::JsonResult<PersistedLanternwickSession> read_persisted_lanternwick_session(
    std::string_view text) {
  return json::parse_record<PersistedLanternwickSession>(text);
}

std::string serialize_persisted_lanternwick_session(const PersistedLanternwickSession& session) {
  // Plain nlohmann::json would sort the keys and put accessExpiresAt first.
  return json::write_compact_ordered(json::record_to_ordered_json(session));
}

nlohmann::json lanternwick_claim_body(std::string_view launch_token) {
  nlohmann::json body = nlohmann::json::object();
  body["launchToken"] = std::string(launch_token);
  return body;
}

}  // namespace lanternwick::api
