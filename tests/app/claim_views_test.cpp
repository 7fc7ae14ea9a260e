// The launch-claim record and the backend-settings view as the front end receives them.

#include <gtest/gtest.h>

#include "app/state/backend_settings.h"
#include "app/state/backend_settings_view.h"
#include "app/state/lanternwick_claim.h"
#include "core/json/writer.h"

namespace lanternwick::app {
namespace {

TEST(ClaimViewsTest, TheClaimLeavesTheTokenBehindAndWritesBothForms) {
  api::LanternwickClaimResponse reply;
  reply.access_token = "AT-secret";
  reply.access_expires_at = "2099-01-01T00:00:00Z";
  reply.room_id = "r1";
  reply.review_room_id = "rv1";
  reply.label = "L";
  LanternwickClaim claim = clone_claim_record(reply);
  EXPECT_EQ(json::write_compact(lanternwick_claim_tree(claim)),
            R"({"displayFolderPath":null,"folderPath":null,"label":"L","mediaIds":[],)"
            R"("reviewRoomId":"rv1","roomId":"r1","storageBackend":null})");
  EXPECT_EQ(serialize_lanternwick_claim(claim),
            R"({"roomId":"r1","reviewRoomId":"rv1","storageBackend":null,"mediaIds":[],)"
            R"("label":"L","folderPath":null,"displayFolderPath":null})");

  reply.storage_backend = "r2";
  reply.media_ids = {"m2", "m1", "m2"};
  reply.folder_path = "a/b";
  reply.display_folder_path = "A/B";
  claim = clone_claim_record(reply);
  EXPECT_EQ(serialize_lanternwick_claim(claim),
            R"({"roomId":"r1","reviewRoomId":"rv1","storageBackend":"r2",)"
            R"("mediaIds":["m2","m1","m2"],"label":"L","folderPath":"a/b",)"
            R"("displayFolderPath":"A/B"})");
  EXPECT_EQ(serialize_lanternwick_claim(claim).find("AT-secret"), std::string::npos);
}

TEST(ClaimViewsTest, OnlyTheExactDefaultTextIsTheDefault) {
  EXPECT_EQ(
      serialize_backend_settings_view(backend_settings_view(std::string(kDefaultServerOrigin))),
      R"({"serverUrl":"https://app.quarrytide.example","defaultServerUrl":)"
      R"("https://app.quarrytide.example","isDefault":true})");
  for (const char* other : {"https://App.quarrytide.example", "https://app.quarrytide.example/",
                            "https://app.quarrytide.example:444"}) {
    EXPECT_FALSE(backend_settings_view(other).is_default) << other;
  }
}

}  // namespace
}  // namespace lanternwick::app
