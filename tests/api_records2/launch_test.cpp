// Launch claims and the persisted launch session.

#include "core/api/records/launch.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/api/records/request_body.h"
#include "tests/api_records2/support.h"

namespace lanternwick::api::testing {
namespace {

// Checks how launch claim replies and the stored launch session are read from JSON, and how the
// session and the claim request are written. Accepted values are compared field by field, while
// refusals go through expect_outcomes, which compares the exact error text, column included. Both
// records can come from an object with named keys or from an array with the values in declared
// order. The session is also written out and read back, so writer and reader have to agree.
TEST(LanternwickClaim, ReadsAFullReplyAndSkipsOtherKeys) {
  const auto claim = json::read_record<LanternwickClaimResponse>(fixture("claim.json"));
  ASSERT_TRUE(claim) << claim.error().message();
  EXPECT_EQ(claim->access_token, "scoped-token-5f1e");
  EXPECT_EQ(claim->access_expires_at, "2025-03-15T09:00:00Z");
  EXPECT_EQ(claim->room_id, "room_42");
  EXPECT_EQ(claim->review_room_id, "review_42");
  EXPECT_EQ(claim->storage_backend, "r2");
  EXPECT_EQ(claim->media_ids, (std::vector<std::string>{"med_001", "med_002"}));
  EXPECT_EQ(claim->label, "Dailies for review");
  EXPECT_EQ(claim->folder_path, "/Day 1");
  EXPECT_EQ(claim->display_folder_path, "Day 1");
}

TEST(LanternwickClaim, OptionalFieldsAndMediaIds) {
  // Five keys are left out: four become nullopt and mediaIds becomes an empty list, so a caller
  // cannot tell a missing list from an empty one.
  const auto minimal = json::parse_record<LanternwickClaimResponse>(
      R"({"accessToken":"t","roomId":"r","reviewRoomId":"rr","label":"l"})");
  ASSERT_TRUE(minimal) << minimal.error().text();
  EXPECT_EQ(minimal->access_expires_at, std::nullopt);
  EXPECT_EQ(minimal->storage_backend, std::nullopt);
  EXPECT_TRUE(minimal->media_ids.empty());
  EXPECT_EQ(minimal->folder_path, std::nullopt);
  EXPECT_EQ(minimal->display_folder_path, std::nullopt);

  // An explicit null expiry reads like a missing one, and repeated media ids stay in the list, so
  // whoever needs distinct ids must remove repeats.
  const auto repeats = json::parse_record<LanternwickClaimResponse>(
      R"({"accessToken":"t","accessExpiresAt":null,"roomId":"r","reviewRoomId":"rr",)"
      R"("mediaIds":["m","m"],"label":"l"})");
  ASSERT_TRUE(repeats) << repeats.error().text();
  EXPECT_EQ(repeats->access_expires_at, std::nullopt);
  EXPECT_EQ(repeats->media_ids, (std::vector<std::string>{"m", "m"}));

  // mediaIds may be absent but not null. A value of the wrong kind is reported at its last
  // character: 42 fills columns 29 and 30, hence column 30. A missing field is reported at the
  // closing brace, and a duplicate at the end of the second key, before its value is read.
  expect_outcomes<LanternwickClaimResponse>({
      {R"({"accessToken":"t","roomId":"r","reviewRoomId":"rr","mediaIds":[],"label":"l"})", "ok"},
      {R"({"accessToken":"t","roomId":"r","reviewRoomId":"rr","mediaIds":null,"label":"l"})",
       "invalid type: null, expected a sequence at line 1 column 67"},
      {R"({"accessToken":"t","roomId":"r","reviewRoomId":"rr","mediaIds":["m",1],"label":"l"})",
       "invalid type: integer `1`, expected a string at line 1 column 69"},
      {R"({"accessToken":"t","roomId":42,"reviewRoomId":"rr","label":"l"})",
       "invalid type: integer `42`, expected a string at line 1 column 30"},
      {R"({"accessToken":"t","roomId":"r","label":"l"})",
       "missing field `reviewRoomId` at line 1 column 44"},
      {R"({"accessToken":"t","roomId":"r","reviewRoomId":"rr"})",
       "missing field `label` at line 1 column 52"},
      {R"({"roomId":"r","reviewRoomId":"rr","label":"l"})",
       "missing field `accessToken` at line 1 column 46"},
      {R"({"accessToken":"t","accessToken":"t"})",
       "duplicate field `accessToken` at line 1 column 32"},
  });
}

TEST(LanternwickClaim, ArrayFormTakesSevenToNineElements) {
  const std::string expected = ", expected struct LanternwickClaimResponse with 9 elements";
  // Seven is the shortest accepted form because label, the last required field, sits in the
  // seventh place; the two folder paths after it may be left off.
  const auto seven =
      json::parse_record<LanternwickClaimResponse>(R"(["t","e","r","rr","b",["m"],"l"])");
  ASSERT_TRUE(seven) << seven.error().text();
  EXPECT_EQ(seven->access_expires_at, "e");
  EXPECT_EQ(seven->storage_backend, "b");
  EXPECT_EQ(seven->media_ids, std::vector<std::string>{"m"});
  EXPECT_EQ(seven->label, "l");
  EXPECT_EQ(seven->folder_path, std::nullopt);
  EXPECT_EQ(seven->display_folder_path, std::nullopt);

  const auto nine =
      json::parse_record<LanternwickClaimResponse>(R"(["t",null,"r","rr",null,[],"l","/f","f"])");
  ASSERT_TRUE(nine) << nine.error().text();
  EXPECT_EQ(nine->folder_path, "/f");
  EXPECT_EQ(nine->display_folder_path, "f");

  // The reported length is the zero-based place of the first required element that is absent, not
  // the size of the array. For ["t"], place 1 (the expiry) may be absent, so the reader stops at
  // place 2 (the room id) and says 2. A tenth element is refused as trailing characters at its own
  // column, 41.
  expect_outcomes<LanternwickClaimResponse>({
      {R"(["t",null,"r","rr",null,[],"l","/f"])", "ok"},
      {R"(["t",null,"r","rr",null,[]])", "invalid length 6" + expected + " at line 1 column 27"},
      {R"(["t"])", "invalid length 2" + expected + " at line 1 column 5"},
      {R"(["t",null,"r","rr",null,[],"l","/f","f",1])", "trailing characters at line 1 column 41"},
  });
}

// The claim carries the scoped bearer token: a token one place off in the array form lands on
// the media list, and the error names only the kind of what it found.
TEST(LanternwickClaim, ATokenInTheWrongPlaceIsNotQuoted) {
  // Other records do quote the string they refuse, as in string "plan", so this wording has to be
  // kept when the shared error text changes.
  expect_outcomes<LanternwickClaimResponse>({
      {R"(["t",null,"r","rr",null,"scoped-token-5f1e","l"])",
       "invalid type: a string, expected a sequence at line 1 column 43"},
  });
}

TEST(PersistedLanternwickSession, WritesInDeclaredOrderAndReadsBack) {
  // The five members are all strings filled by position, so swapping two would still compile. The
  // quote inside the token makes the writer escape it and the reader undo that.
  const PersistedLanternwickSession session{"https://media.example.test", "tok\"en",
                                            "2025-03-15T09:00:00Z", "room_42", "Dailies"};
  const std::string text = serialize_persisted_lanternwick_session(session);
  // Members follow the declared order, not the sorted key order of request_body, which would put
  // accessExpiresAt first.
  EXPECT_EQ(text,
            R"({"serverOrigin":"https://media.example.test","accessToken":"tok\"en",)"
            R"("accessExpiresAt":"2025-03-15T09:00:00Z","roomId":"room_42","label":"Dailies"})");
  const auto back = read_persisted_lanternwick_session(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->server_origin, session.server_origin);
  EXPECT_EQ(back->access_token, session.access_token);
  EXPECT_EQ(back->access_expires_at, session.access_expires_at);
  EXPECT_EQ(back->room_id, session.room_id);
  EXPECT_EQ(back->label, session.label);
}

TEST(PersistedLanternwickSession, EveryFieldIsRequired) {
  // Unknown keys are skipped, so a session holding an extra key still reads. The expiry must be
  // text here, although a claim may leave it out or send null.
  expect_outcomes<PersistedLanternwickSession>({
      {R"({"serverOrigin":"o","accessToken":"t","accessExpiresAt":"e","roomId":"r","label":"l",)"
       R"("addedLater":{"a":1}})",
       "ok"},
      {R"(["o","t","e","r","l"])", "ok"},
      {R"({"serverOrigin":"o","accessToken":"t","roomId":"r","label":"l"})",
       "missing field `accessExpiresAt` at line 1 column 63"},
      {R"({"serverOrigin":"o","accessToken":"t","accessExpiresAt":null,"roomId":"r","label":"l"})",
       "invalid type: null, expected a string at line 1 column 60"},
      {R"(["o","t","e","r"])",
       "invalid length 4, expected struct PersistedLanternwickSession with 5 elements at line 1 "
       "column 17"},
      {"", "EOF while parsing a value at line 1 column 0"},
  });
}

TEST(LanternwickClaimBody, HoldsOnlyTheLaunchToken) {
  EXPECT_EQ(request_body(lanternwick_claim_body("launch-abc")), R"({"launchToken":"launch-abc"})");
}

}  // namespace
}  // namespace lanternwick::api::testing
