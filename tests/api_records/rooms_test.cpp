// Room lists and room sessions.

#include <gtest/gtest.h>

#include "core/api/records/rooms.h"
#include "tests/api_records/record_test_support.h"

namespace lanternwick::api::testing {
namespace {

// Checks how room lists and room sessions are read and what is handed on to the front end. Lists
// and their rooms go through the general writer, but a session reply carries an access token, so
// this assertion stops the build if either general writer accepts it. A session goes out through
// room_session_answer(), which yields the room alone. The builders below hold the records expected
// from the fixtures, and bare_room() makes minimal room texts for single-field cases.
static_assert(!GenericallyWritable<RoomSessionResponse>);
// The counterpart keeps the assertion above meaningful: it shows that the concept does hold for
// records without a token.
static_assert(GenericallyWritable<RoomListResponse> && GenericallyWritable<RoomSessionRoom>);

RoomSummary owned_room() {
  RoomSummary room;
  room.id = "room_5521";
  room.room_id = "room_5521";
  room.name = "Harbour documentary";
  room.slug = "harbour-doc";
  room.access_level = "OWNER";
  room.updated_at = "2026-03-12T17:45:09.512Z";
  room.review_room_id = "rvw_5521";
  room.storage_backend = "r2";
  room.viewer_can_upload = true;
  room.viewer_can_download = true;
  room.thumbnail_url = "https://cdn.example.com/thumbs/room_5521.jpg";
  room.file_count = 214;
  // Above the 32-bit limit of 4294967295, so a narrower field would not hold it.
  room.storage_bytes = 88123456789ULL;
  return room;
}

// An entry for a subroom of the same room: room_id repeats the room's, while id joins room and
// subroom and so differs from the first entry's. viewer_can_upload isn't set and relies on its
// default of false; the review room, backend, thumbnail and both counts stay absent.
RoomSummary subroom_entry() {
  RoomSummary room;
  room.id = "room_5521:sub_88";
  room.room_id = "room_5521";
  room.name = "Harbour documentary";
  room.slug = "harbour-doc";
  room.access_level = "MEMBER";
  room.updated_at = "2026-03-10T08:00:00Z";
  room.viewer_can_download = true;
  room.subroom_id = "sub_88";
  room.subroom_slug = "colour-grade";
  room.subroom_name = "Colour grade";
  return room;
}

const RoomSessionRoom kSessionRoom{"room_5521", "rvw_5521", "r2",   "Harbour documentary",
                                   true,        true,       "OWNER"};

// The room with only its required fields, and the given slice of the 16 positions.
constexpr const char* kBareRoomObject =
    R"({"id":"e","roomId":"r","name":"n","slug":"s","accessLevel":"MEMBER",)"
    R"("updatedAt":"2026-01-01T00:00:00Z","viewerCanUpload":false,"viewerCanDownload":true)";

// Supplies the closing brace that kBareRoomObject leaves out, so `extra` must be empty or start
// with a comma.
std::string bare_room(const std::string& extra) {
  return std::string(kBareRoomObject) + extra + "}";
}

TEST(RoomListResponse, RoomListReadsAlikeInBothForms) {
  const RoomListResponse expected{{owned_room(), subroom_entry()}};
  auto object = json::parse_record<RoomListResponse>(fixture("room_list.json"));
  ASSERT_TRUE(object) << object.error().text();
  EXPECT_EQ(*object, expected);

  // The second room in its shortest array: thumbnailUrl, fileCount and storageBytes left off.
  auto array = json::parse_record<RoomListResponse>(
      R"([[["room_5521","room_5521","Harbour documentary","harbour-doc","OWNER",)"
      R"("2026-03-12T17:45:09.512Z","rvw_5521","r2",true,true,null,null,null,)"
      R"("https://cdn.example.com/thumbs/room_5521.jpg",214,88123456789],)"
      R"(["room_5521:sub_88","room_5521","Harbour documentary","harbour-doc","MEMBER",)"
      R"("2026-03-10T08:00:00Z",null,null,false,true,"sub_88","colour-grade","Colour grade"]]])");
  ASSERT_TRUE(array) << array.error().text();
  EXPECT_EQ(*array, expected);
}

TEST(RoomListResponse, RoomsAreRequiredAndKeptAsSent) {
  auto empty = json::parse_record<RoomListResponse>(R"({"rooms":[]})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->rooms.empty());

  // Two entries with the same id are both kept.
  auto same_ids = json::parse_record<RoomListResponse>("{\"rooms\":[" + bare_room("") + "," +
                                                       bare_room("") + "]}");
  ASSERT_TRUE(same_ids) << same_ids.error().text();
  EXPECT_EQ(same_ids->rooms.size(), 2u);

  // The outer array is the record and the inner one its single field: [[]] is a list without
  // rooms, [] lacks the field, and [[],[]] has one element too many.
  const Case cases[] = {
      {"{}", "missing field `rooms`"},
      {R"({"rooms":null})", "invalid type: null, expected a sequence"},
      {"[]", "invalid length 0, expected struct RoomListResponse with 1 element"},
      {"[[]]", "ok"},
      {"[[],[]]", "trailing characters"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(message_of<RoomListResponse>(c.input), c.expected) << c.input;
}

TEST(RoomSummary, OptionalFieldsCountsAndArrayLength) {
  auto bare = json::parse_record<RoomSummary>(bare_room(""));
  ASSERT_TRUE(bare) << bare.error().text();
  EXPECT_FALSE(bare->review_room_id || bare->storage_backend || bare->subroom_id ||
               bare->subroom_slug || bare->subroom_name || bare->thumbnail_url ||
               bare->file_count || bare->storage_bytes);
  // A null and unknown keys give the same record as leaving them out. Since bare is known to have
  // read, equality also shows that these reads succeed.
  EXPECT_EQ(json::parse_record<RoomSummary>(bare_room(R"(,"fileCount":null)")), bare);
  EXPECT_EQ(json::parse_record<RoomSummary>(bare_room(R"(,"isActive":true,"deletedAt":null)")),
            bare);

  // Counts take the unsigned 64-bit range up to 18446744073709551615 and refuse text, fractions
  // and negatives. Values are checked as they are met, so {"id":5521} fails on its type although
  // other fields are missing too. Thirteen elements pass, since indexes 13 to 15 may be left off,
  // but twelve end before subroomName at index 12, which takes null yet must be present.
  const Case cases[] = {
      {bare_room(R"(,"fileCount":18446744073709551615)"), "ok"},
      {bare_room(R"(,"fileCount":"214")"), "invalid type: string \"214\", expected u64"},
      {bare_room(R"(,"fileCount":2.5)"), "invalid type: floating point `2.5`, expected u64"},
      {bare_room(R"(,"storageBytes":-1)"), "invalid value: integer `-1`, expected u64"},
      {bare_room(R"(,"reviewRoomId":null,"reviewRoomId":"rvw")"), "duplicate field `reviewRoomId`"},
      {R"({"id":5521})", "invalid type: integer `5521`, expected a string"},
      {R"({"id":"e","roomId":"r","name":"n","slug":"s","accessLevel":"OWNER","updatedAt":"t",)"
       R"("viewerCanUpload":"true","viewerCanDownload":true})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"id":"e","roomId":"r","name":"n","slug":"s","accessLevel":"OWNER",)"
       R"("viewerCanUpload":true,"viewerCanDownload":true})",
       "missing field `updatedAt`"},
      {R"(["e","r","n","s","OWNER","t",null,null,false,true,null,null,null])", "ok"},
      {R"(["e","r","n","s","OWNER","t",null,null,false,true,null,null])",
       "invalid length 12, expected struct RoomSummary with 16 elements"},
      // Position 7 may be missing only as the array's end; the required position 8 follows.
      {R"(["e","r","n","s","OWNER","t",null])",
       "invalid length 8, expected struct RoomSummary with 16 elements"},
      {R"(["e","r","n","s","OWNER","t",null,null,"yes",true,null,null,null])",
       "invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of<RoomSummary>(c.input), c.expected) << c.input;

  // One bad room fails the whole list.
  EXPECT_EQ(message_of<RoomListResponse>("{\"rooms\":[" + bare_room("") + "," +
                                         bare_room(R"(,"storageBytes":-1)") + "]}"),
            "invalid value: integer `-1`, expected u64");
}

TEST(RoomSummary, WrittenWithSortedKeysAndNullsForTheFrontEnd) {
  // Keys come out in alphabetical order, not in the order of the array positions, and absent
  // values are written as null instead of being dropped.
  EXPECT_EQ(written(subroom_entry()),
            R"({"accessLevel":"MEMBER","fileCount":null,"id":"room_5521:sub_88",)"
            R"("name":"Harbour documentary","reviewRoomId":null,"roomId":"room_5521",)"
            R"("slug":"harbour-doc","storageBackend":null,"storageBytes":null,)"
            R"("subroomId":"sub_88","subroomName":"Colour grade","subroomSlug":"colour-grade",)"
            R"("thumbnailUrl":null,"updatedAt":"2026-03-10T08:00:00Z",)"
            R"("viewerCanDownload":true,"viewerCanUpload":false})");

  auto list = json::parse_record<RoomListResponse>(fixture("room_list.json"));
  ASSERT_TRUE(list);
  const auto out = json::record_to_json(*list);
  ASSERT_EQ(out.size(), 1u);
  // Counts stay JSON numbers here, unlike the size of a RemoteFile, which is written as a string.
  EXPECT_EQ(out.at("rooms").at(0).at("storageBytes"), nlohmann::json(88123456789ULL));
  EXPECT_EQ(out.at("rooms").at(0).at("fileCount"), nlohmann::json(214));
  EXPECT_FALSE(out.at("rooms").at(1).contains("isActive"));
  EXPECT_EQ(out.at("rooms").at(1).size(), 16u);
}

TEST(RoomSessionResponse, SessionReplyReadsAlikeInBothForms) {
  const RoomSessionResponse expected{"rs.room_5521.b7e2", kSessionRoom};
  auto object = json::parse_record<RoomSessionResponse>(fixture("room_session.json"));
  ASSERT_TRUE(object) << object.error().text();
  EXPECT_EQ(*object, expected);
  // The array pairs the token with the room, which is itself in array form with its seven
  // positions filled.
  auto array = json::parse_record<RoomSessionResponse>(
      R"(["rs.room_5521.b7e2",["room_5521","rvw_5521","r2","Harbour documentary",true,true,"OWNER"]])");
  ASSERT_TRUE(array) << array.error().text();
  EXPECT_EQ(*array, expected);
}

TEST(RoomSessionResponse, RoomRulesAndArrayLength) {
  auto bare = json::parse_record<RoomSessionRoom>(
      R"({"roomId":"r","reviewRoomId":"v","roomName":"n","canUpload":false,"canDownload":true})");
  ASSERT_TRUE(bare) << bare.error().text();
  EXPECT_FALSE(bare->role || bare->storage_backend);

  // The role comes last and may be left off, so six elements are enough.
  auto six = json::parse_record<RoomSessionRoom>(R"(["r","v","r2","n",false,true])");
  ASSERT_TRUE(six) << six.error().text();
  EXPECT_FALSE(six->role);

  // Two elements report length 3: the absent storageBackend at index 2 is passed over, and the
  // required roomName at index 3 stops the read. Five elements stop at canDownload, index 5. A
  // flag is not converted from a number, so 0 is refused instead of being read as false.
  const Case cases[] = {
      {R"({"roomId":"r","roomName":"n","canUpload":false,"canDownload":true})",
       "missing field `reviewRoomId`"},
      {R"(["r","v","r2","n",false])",
       "invalid length 5, expected struct RoomSessionRoom with 7 elements"},
      {R"(["r","v"])", "invalid length 3, expected struct RoomSessionRoom with 7 elements"},
      {R"({"roomId":"r","reviewRoomId":"v","roomName":"n","canUpload":0,"canDownload":true})",
       "invalid type: integer `0`, expected a boolean"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(message_of<RoomSessionRoom>(c.input), c.expected) << c.input;

  // A token without a room isn't accepted in either form.
  EXPECT_EQ(message_of<RoomSessionResponse>(R"({"accessToken":"t"})"), "missing field `room`");
  EXPECT_EQ(message_of<RoomSessionResponse>(R"(["t"])"),
            "invalid length 1, expected struct RoomSessionResponse with 2 elements");
}

TEST(RoomSessionResponse, AnswerHandsOnTheRoomWithoutTheToken) {
  auto reply = json::parse_record<RoomSessionResponse>(fixture("room_session.json"));
  ASSERT_TRUE(reply);
  const std::string text = json::write_compact(room_session_answer(*reply));
  EXPECT_EQ(text, R"({"room":{"canDownload":true,"canUpload":true,"reviewRoomId":"rvw_5521",)"
                  R"("role":"OWNER","roomId":"room_5521","roomName":"Harbour documentary",)"
                  R"("storageBackend":"r2"}})");
  // Searches for the token's value, not its key, so a token written under another name would be
  // noticed too. The room id inside the token may appear in the text, since the whole token is
  // what is looked for.
  EXPECT_EQ(text.find(reply->access_token), std::string::npos);

  // A session without a role keeps the key, with null as its value.
  reply->room.role.reset();
  EXPECT_TRUE(room_session_answer(*reply).at("room").at("role").is_null());
}

}  // namespace
}  // namespace lanternwick::api::testing
