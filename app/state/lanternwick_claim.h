#pragma once
// LanternwickClaim: the last successful launch claim, as the application keeps it in AppState and
// answers it to the front end: the claim reply without its access token and expiry.
//
// ClaimSlot: the shared cell holding it; empty until a claim succeeds. Any thread, under `mutex`.
//
// Writers (pure, any thread; they cannot fail for any content):
//   lanternwick_claim_tree    a JSON value, keys in sorted order (displayFolderPath, folderPath,
//                             label, mediaIds, reviewRoomId, roomId, storageBackend): the "claim"
//                             of the launch-claim answer;
//   serialize_lanternwick_claim  compact text, keys in the order roomId, reviewRoomId,
//                             storageBackend, mediaIds, label, folderPath, displayFolderPath.
// Both write every key, an absent value as null and mediaIds as an array of texts.

#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/api/records/launch.h"

namespace lanternwick::app {

struct LanternwickClaim {
  std::string room_id;
  std::string review_room_id;
  std::optional<std::string> storage_backend;
  std::vector<std::string> media_ids;
  std::string label;
  std::optional<std::string> folder_path;
  std::optional<std::string> display_folder_path;

  friend bool operator==(const LanternwickClaim&, const LanternwickClaim&) = default;
};

struct ClaimSlot {
  mutable std::shared_mutex mutex;
  std::optional<LanternwickClaim> claim;  // guarded by mutex
};

// The claim record of a reply: its seven plain fields; the access token and expiry stay behind.
LanternwickClaim clone_claim_record(const api::LanternwickClaimResponse& reply);

nlohmann::json lanternwick_claim_tree(const LanternwickClaim& claim);
std::string serialize_lanternwick_claim(const LanternwickClaim& claim);

}  // namespace lanternwick::app
