// Room manifests: pages, folders and the paging contract the listing relies on.

#include <gtest/gtest.h>

#include "core/api/records/manifest.h"
#include "tests/api_records/record_test_support.h"

namespace lanternwick::api::testing {
namespace {

// Checks one page of a room manifest: reading it from an object or an array, writing it for the
// front end, and deciding whether another page follows. The fixture and its array twin must both
// equal the page built here, while short texts from page_with() probe single fields.
// next_page_cursor() takes a page that has been read and gives its cursor when more is announced
// and the cursor isn't empty, and nothing otherwise.
RoomManifestResponse expected_page() {
  RoomManifestResponse page;
  page.room = {"room_5521", "rvw_5521", std::nullopt, "Harbour documentary",
               false,       true,       std::nullopt};
  page.generated_at = "2026-03-14T09:05:00.000Z";
  // The second folder lies inside the first: its parent and its ancestor list name fld_1, and its
  // path is the parent's path with its own name added. Its two times are absent, so both cases are
  // covered.
  page.folders = {
      {"fld_1",
       "rushes",
       "rushes",
       std::nullopt,
       {},
       "2026-03-01T10:00:00Z",
       "2026-03-12T06:00:00Z"},
      {"fld_2", "day1", "rushes/day1", "fld_1", {"fld_1"}, std::nullopt, std::nullopt},
  };
  RemoteFile file;
  file.id = "med_a1";
  file.original_name = "A001_C003_0312XY.mov";
  file.folder_path = "rushes/day1";
  file.file_size = "734003200";
  file.sha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  file.media_kind = "video";
  file.updated_at = "2026-03-12T06:30:10Z";
  page.files = {file};
  page.next_cursor = "eyJhZnRlciI6Im1lZF9hMSJ9";
  page.has_more = true;
  return page;
}

// Leaves out storageBackend and role, the two room fields that are optional.
constexpr const char* kRoom =
    R"({"roomId":"r","reviewRoomId":"v","roomName":"n","canUpload":false,"canDownload":true})";

// A page holding its required fields and `extra` before the closing brace.
std::string page_with(const std::string& extra) {
  // The text stops after the files, so `extra` must be empty or start with a comma.
  return std::string(R"({"room":)") + kRoom + R"(,"generatedAt":"g","files":[])" + extra + "}";
}

TEST(RoomManifestResponse, PageReadsAlikeInBothForms) {
  auto object = json::parse_record<RoomManifestResponse>(fixture("manifest_page.json"));
  ASSERT_TRUE(object) << object.error().text();
  EXPECT_EQ(*object, expected_page());

  // The order is room, generatedAt, folders, files, nextCursor, hasMore. Optional parts are left
  // off at the end of inner arrays: the room stops before its role and fld_2 before its two times.
  // The file is given as an object.
  auto array = json::parse_record<RoomManifestResponse>(
      R"([["room_5521","rvw_5521",null,"Harbour documentary",false,true],)"
      R"("2026-03-14T09:05:00.000Z",)"
      R"([["fld_1","rushes","rushes",null,[],"2026-03-01T10:00:00Z","2026-03-12T06:00:00Z"],)"
      R"(["fld_2","day1","rushes/day1","fld_1",["fld_1"]]],)"
      R"([{"id":"med_a1","originalName":"A001_C003_0312XY.mov","folderPath":"rushes/day1",)"
      R"("fileSize":734003200,"sha256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",)"
      R"("mediaKind":"video","updatedAt":"2026-03-12T06:30:10Z"}],)"
      R"("eyJhZnRlciI6Im1lZF9hMSJ9",true])");
  ASSERT_TRUE(array) << array.error().text();
  EXPECT_EQ(*array, expected_page());
}

TEST(RoomManifestResponse, FoldersAndHasMoreDefaultButRefuseNull) {
  auto bare = json::parse_record<RoomManifestResponse>(page_with(""));
  ASSERT_TRUE(bare) << bare.error().text();
  EXPECT_TRUE(bare->folders.empty());
  EXPECT_TRUE(bare->files.empty());
  EXPECT_FALSE(bare->next_cursor);
  EXPECT_FALSE(bare->has_more);
  EXPECT_EQ(json::parse_record<RoomManifestResponse>(page_with(R"(,"nextCursor":null)")), bare);

  // The cursor and hasMore may be missing from the array's end, but folders come before the
  // required files and so need an empty list to hold their place.
  auto four = json::parse_record<RoomManifestResponse>(std::string("[") + kRoom + R"(,"g",[],[]])");
  ASSERT_TRUE(four) << four.error().text();
  EXPECT_EQ(*four, *bare);

  // Leaving out folders or hasMore gives a default, yet null is refused for them, whereas
  // nextCursor takes null. A null still counts as a use of the key, so a second nextCursor is a
  // duplicate. Three elements end before the files at index 3; a seventh is trailing.
  const Case cases[] = {
      {page_with(R"(,"folders":null)"), "invalid type: null, expected a sequence"},
      {page_with(R"(,"hasMore":null)"), "invalid type: null, expected a boolean"},
      {page_with(R"(,"hasMore":"false")"), "invalid type: string \"false\", expected a boolean"},
      {page_with(R"(,"nextCursor":null,"nextCursor":"c")"), "duplicate field `nextCursor`"},
      {page_with(R"(,"nextCursor":7)"), "invalid type: integer `7`, expected a string"},
      {"{}", "missing field `room`"},
      {std::string(R"({"room":)") + kRoom + "}", "missing field `generatedAt`"},
      {std::string(R"({"room":)") + kRoom + R"(,"generatedAt":"g"})", "missing field `files`"},
      {std::string("[") + kRoom + R"(,"g",[]])",
       "invalid length 3, expected struct RoomManifestResponse with 6 elements"},
      {std::string("[") + kRoom + R"(,"g",[],[],null,false,null])", "trailing characters"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of<RoomManifestResponse>(c.input), c.expected) << c.input;
  }
}

TEST(RemoteFolder, OptionalPartsAndArrayLength) {
  auto bare = json::parse_record<RemoteFolder>(R"({"id":"f","name":"n","path":"p"})");
  ASSERT_TRUE(bare) << bare.error().text();
  EXPECT_EQ(*bare, (RemoteFolder{"f", "n", "p", std::nullopt, {}, std::nullopt, std::nullopt}));
  // The four positions after path may be left off together, ancestorIds included.
  EXPECT_EQ(json::parse_record<RemoteFolder>(R"(["f","n","p"])"), bare);

  const Case cases[] = {
      {R"({"id":"f","name":"n","path":"p","ancestorIds":null})",
       "invalid type: null, expected a sequence"},
      {R"({"id":"f","name":"n","path":"p","ancestorIds":["a",3]})",
       "invalid type: integer `3`, expected a string"},
      {R"({"id":"f","name":"n","path":"p","parentId":12})",
       "invalid type: integer `12`, expected a string"},
      {R"({"name":"n","path":"p"})", "missing field `id`"},
      {R"({"id":"f","path":"p"})", "missing field `name`"},
      {R"({"id":"f","name":"n"})", "missing field `path`"},
      {R"(["f","n"])", "invalid length 2, expected struct RemoteFolder with 7 elements"},
      {R"(["f","n","p",null,[],null,null,null])", "trailing characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of<RemoteFolder>(c.input), c.expected) << c.input;

  // One bad ancestor id fails the whole page.
  EXPECT_EQ(message_of<RoomManifestResponse>(
                page_with(R"(,"folders":[{"id":"f","name":"n","path":"p","ancestorIds":[1]}])")),
            "invalid type: integer `1`, expected a string");
}

TEST(RoomManifestResponse, PagingGoesOnOnlyWithMoreAndACursor) {
  struct PagingCase {
    std::string extra;
    std::optional<std::string> cursor;
  };
  const PagingCase cases[] = {
      {R"(,"hasMore":true,"nextCursor":"c2")", "c2"},
      {R"(,"hasMore":true,"nextCursor":" a+b/=\u00e9")", " a+b/=\xC3\xA9"},  // byte for byte
      {R"(,"hasMore":true,"nextCursor":"")", std::nullopt},
      {R"(,"hasMore":true,"nextCursor":null)", std::nullopt},
      {R"(,"hasMore":true)", std::nullopt},
      {R"(,"hasMore":false,"nextCursor":"c2")", std::nullopt},
      {R"(,"nextCursor":"c2")", std::nullopt},
  };
  for (const auto& c : cases) {
    auto page = json::parse_record<RoomManifestResponse>(page_with(c.extra));
    ASSERT_TRUE(page) << page.error().text();
    EXPECT_EQ(next_page_cursor(*page), c.cursor) << c.extra;
  }
}

TEST(RoomManifestResponse, WrittenForTheFrontEnd) {
  auto page = json::parse_record<RoomManifestResponse>(fixture("manifest_page.json"));
  ASSERT_TRUE(page);
  const auto out = json::record_to_json(*page);
  // Absent times and parents are written as null, but an empty ancestor list as []. Reading back
  // depends on that, because null is refused for ancestorIds.
  EXPECT_EQ(json::write_compact(out.at("folders")),
            R"([{"ancestorIds":[],"createdAt":"2026-03-01T10:00:00Z","id":"fld_1","name":"rushes",)"
            R"("parentId":null,"path":"rushes","updatedAt":"2026-03-12T06:00:00Z"},)"
            R"({"ancestorIds":["fld_1"],"createdAt":null,"id":"fld_2","name":"day1",)"
            R"("parentId":"fld_1","path":"rushes/day1","updatedAt":null}])");
  EXPECT_EQ(out.at("room"), json::record_to_json(page->room));
  EXPECT_EQ(out.at("files").at(0), json::record_to_json(page->files.at(0)));

  // Even the smallest page is written in full, with its defaults filled in: [] for folders and
  // false for hasMore.
  auto last = json::parse_record<RoomManifestResponse>(page_with(""));
  ASSERT_TRUE(last);
  EXPECT_EQ(written(*last),
            R"({"files":[],"folders":[],"generatedAt":"g","hasMore":false,"nextCursor":null,)"
            R"("room":{"canDownload":true,"canUpload":false,"reviewRoomId":"v","role":null,)"
            R"("roomId":"r","roomName":"n","storageBackend":null}})");

  EXPECT_EQ(json::parse_record<RoomManifestResponse>(json::write_compact(out)), *page);
}

}  // namespace
}  // namespace lanternwick::api::testing
