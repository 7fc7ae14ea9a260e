/*
 * Copies the launch reply into the record the application keeps and turns that record into JSON.
 * One template sets the keys for both outputs, and the JSON type it is given decides their order.
 */
#include "app/state/lanternwick_claim.h"

#include "core/json/writer.h"

namespace lanternwick::app {
namespace {

// ordered_json keeps insertion order while plain json sorts, so the order of the assignments below
// is the key order of the compact text.
template <class Json>
Json claim_to(const LanternwickClaim& claim) {
  const auto text_or_null = [](const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
  };
  Json out = Json::object();
  out["roomId"] = claim.room_id;
  out["reviewRoomId"] = claim.review_room_id;
  out["storageBackend"] = text_or_null(claim.storage_backend);
  // Set before the loop so that an empty list is written as [] and not left out.
  out["mediaIds"] = Json::array();
  for (const auto& id : claim.media_ids) out["mediaIds"].push_back(id);
  out["label"] = claim.label;
  out["folderPath"] = text_or_null(claim.folder_path);
  out["displayFolderPath"] = text_or_null(claim.display_folder_path);
  return out;
}

}  // namespace

LanternwickClaim clone_claim_record(const api::LanternwickClaimResponse& reply) {
  // A field added to LanternwickClaim must be added here too, or it silently keeps its default.
  return LanternwickClaim{
      .room_id = reply.room_id,
      .review_room_id = reply.review_room_id,
      .storage_backend = reply.storage_backend,
      .media_ids = reply.media_ids,
      .label = reply.label,
      .folder_path = reply.folder_path,
      .display_folder_path = reply.display_folder_path,
  };
}

nlohmann::json lanternwick_claim_tree(const LanternwickClaim& claim) {
  return claim_to<nlohmann::json>(claim);
}

std::string serialize_lanternwick_claim(const LanternwickClaim& claim) {
  return json::write_compact_ordered(claim_to<nlohmann::ordered_json>(claim));
}

}  // namespace lanternwick::app
