#pragma once
// LanternwickClaim: the last successful launch claim, as the application keeps it in AppState and
// answers it to the front end: the claim reply without its access token and expiry.
//
// ClaimSlot: the shared cell holding it; empty until a claim succeeds. Any thread, under `mutex`.

#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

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

}  // namespace lanternwick::app
