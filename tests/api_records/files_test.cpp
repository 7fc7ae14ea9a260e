// Room file lists: the page information, files and their number-or-text sizes.

#include <gtest/gtest.h>

#include "core/api/records/files.h"
#include "tests/api_records/record_test_support.h"

namespace lanternwick::api::testing {
namespace {

// Pins how a file-list reply is read from JSON and written back. A record is accepted in two
// shapes, an object with named keys or an array with fixed positions, and both must give the value
// that expected_list() builds around this room. The case tables compare what message_of returns,
// "ok" or an error without its position. Sizes become text while reading, and the last test shows
// that writing a list and reading it again changes nothing.
const RoomSessionRoom kRoom{"room_5521", "rvw_5521", "r2",   "Harbour documentary",
                            true,        true,       "OWNER"};

// Builds the value that both forms must read to. The array form below shows the three ways the
// size is sent: the number 1048576, the string "1048576" and null. The first two end as identical
// text and null becomes "0", so the record keeps no trace of the sent form.
FileListResponse expected_list() {
  RemoteFile full;
  full.id = "med_a1";
  full.original_name = "A001_C003_0312XY.mov";
  full.display_name = "Harbour wide, dawn";
  full.folder_path = "rushes/day1";
  full.display_folder_path = "Rushes/Day 1";
  full.file_size = "1048576";
  full.sha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  full.storage_path = "rooms/room_5521/med_a1/original.mov";
  full.original_bunny_status = "FINISHED";
  full.thumbnail_url = "https://cdn.example.com/thumbs/med_a1.jpg";
  full.media_kind = "video";
  full.created_at = "2026-03-12T06:01:44Z";
  full.updated_at = "2026-03-12T06:30:10Z";

  RemoteFile text_size;
  text_size.id = "med_b2";
  text_size.original_name = "notes.txt";
  text_size.file_size = "1048576";
  text_size.updated_at = "2026-03-12T07:00:00Z";

  RemoteFile null_size;
  null_size.id = "med_c3";
  null_size.original_name = "still_0042.png";
  null_size.file_size = "0";
  null_size.media_kind = "image";
  null_size.updated_at = "2026-03-13T11:11:11Z";

  // The total of 5000000000 is above 4294967295, so it would not fit a 32-bit field.
  return {kRoom, {2, 50, 5000000000ULL}, {full, text_size, null_size}};
}

// A file with its four required fields and `extra` before the closing brace.
std::string file_with(const std::string& extra) {
  // The text stops right after a value, so `extra` has to be empty or begin with a comma.
  // Repeating a key that is already there, such as updatedAt, makes a duplicate.
  return R"({"id":"m","originalName":"a.mov","fileSize":1,"updatedAt":"t")" + extra + "}";
}

TEST(FileListResponse, FileListReadsAlikeInBothForms) {
  auto object = json::parse_record<FileListResponse>(fixture("file_list.json"));
  ASSERT_TRUE(object) << object.error().text();
  EXPECT_EQ(*object, expected_list());

  // A position alone says which field a value belongs to, so med_b2 fills its absent fields with
  // null to keep the size sixth and updatedAt thirteenth. The third file is an object inside an
  // array reply: the two forms can be mixed from level to level.
  auto array = json::parse_record<FileListResponse>(
      R"([["room_5521","rvw_5521","r2","Harbour documentary",true,true,"OWNER"],[2,50,5000000000],[)"
      R"(["med_a1","A001_C003_0312XY.mov","Harbour wide, dawn","rushes/day1","Rushes/Day 1",1048576,)"
      R"("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",)"
      R"("rooms/room_5521/med_a1/original.mov","FINISHED","https://cdn.example.com/thumbs/med_a1.jpg",)"
      R"("video","2026-03-12T06:01:44Z","2026-03-12T06:30:10Z"],)"
      R"(["med_b2","notes.txt",null,null,null,"1048576",null,null,null,null,null,null,)"
      R"("2026-03-12T07:00:00Z"],)"
      R"({"id":"med_c3","originalName":"still_0042.png","fileSize":null,"mediaKind":"image",)"
      R"("updatedAt":"2026-03-13T11:11:11Z"}]])");
  ASSERT_TRUE(array) << array.error().text();
  EXPECT_EQ(*array, expected_list());
}

TEST(FileListResponse, ReplyFieldsAreAllRequired) {
  const std::string room = R"("room":["r","v",null,"n",true,true])";
  const std::string pagination = R"("pagination":{"page":1,"pageSize":50,"total":0})";
  auto empty =
      json::parse_record<FileListResponse>("{" + room + "," + pagination + R"(,"files":[]})");
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_TRUE(empty->files.empty());
  EXPECT_EQ(empty->room.room_name, "n");

  // With several fields absent the message names the first in the order room, pagination, files,
  // so {} reports the room. The second updatedAt is refused as a duplicate before its null is
  // judged; otherwise the message would be about null in place of a string.
  const Case cases[] = {
      {"{}", "missing field `room`"},
      {"{" + room + R"(,"files":[]})", "missing field `pagination`"},
      {"{" + room + "," + pagination + "}", "missing field `files`"},
      {"{" + room + "," + pagination + R"(,"files":null})",
       "invalid type: null, expected a sequence"},
      {"{" + room + "," + pagination + ",\"files\":[" + file_with("") + "," +
           file_with(R"(,"updatedAt":null)") + "]}",
       "duplicate field `updatedAt`"},
      {R"([["r","v",null,"n",true,true],[1,50,0]])",
       "invalid length 2, expected struct FileListResponse with 3 elements"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(message_of<FileListResponse>(c.input), c.expected) << c.input;
}

TEST(FileListPagination, PageValuesAreCountsOfTheirWidth) {
  auto big =
      json::parse_record<FileListPagination>(R"({"page":2,"pageSize":50,"total":5000000000})");
  ASSERT_TRUE(big);
  EXPECT_EQ(*big, (FileListPagination{2, 50, 5000000000ULL}));
  auto array = json::parse_record<FileListPagination>("[1,50,120]");
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, (FileListPagination{1, 50, 120}));

  // page and pageSize are unsigned 32-bit and total is unsigned 64-bit, so the first case sits on
  // two upper limits and 4294967296 is one too many. An integer outside the range is an invalid
  // value; text or a floating-point number is an invalid type, even 2.0.
  const Case cases[] = {
      {R"({"page":4294967295,"pageSize":0,"total":18446744073709551615})", "ok"},
      {R"({"page":1,"pageSize":4294967296,"total":0})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"page":-1,"pageSize":50,"total":0})", "invalid value: integer `-1`, expected u32"},
      {R"({"page":"2","pageSize":50,"total":0})", "invalid type: string \"2\", expected u32"},
      {R"({"page":2.0,"pageSize":50,"total":0})",
       "invalid type: floating point `2.0`, expected u32"},
      {R"({"page":1,"pageSize":50})", "missing field `total`"},
      {"[1,50]", "invalid length 2, expected struct FileListPagination with 3 elements"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of<FileListPagination>(c.input), c.expected) << c.input;
  }
}

TEST(RemoteFile, FileSizeIsNumberOrText) {
  struct SizeCase {
    std::string value;
    std::string expected;  // the held text, or the error message
  };
  // Text is held as sent, spaces included, and need not be numeric. A whole float loses its
  // fraction, so 2.0 becomes "2", and a negative number is kept. Booleans and arrays are neither
  // number nor text and fail.
  const SizeCase cases[] = {
      {"1048576", "1048576"},
      {R"("1048576")", "1048576"},
      {R"("unknown")", "unknown"},
      {R"(" 12 ")", " 12 "},
      {"null", "0"},
      {"2.0", "2"},
      {"-3", "-3"},
      {"true", "data did not match any variant of untagged enum StringOrNumber"},
      {"[1]", "data did not match any variant of untagged enum StringOrNumber"},
  };
  for (const auto& c : cases) {
    const std::string input =
        R"({"id":"m","originalName":"a.mov","fileSize":)" + c.value + R"(,"updatedAt":"t"})";
    auto file = json::parse_record<RemoteFile>(input);
    // One column serves both outcomes: a value that reads is compared by its held text, one that
    // fails by its error message.
    EXPECT_EQ(file ? file->file_size : file.error().message, c.expected) << input;
  }
  // Leaving the key out is an error, although sending null is accepted as "0".
  EXPECT_EQ(message_of<RemoteFile>(R"({"id":"m","originalName":"a.mov","updatedAt":"t"})"),
            "missing field `fileSize`");
}

TEST(RemoteFile, OptionalFieldsKeysAndArrayLength) {
  auto bare = json::parse_record<RemoteFile>(file_with(""));
  ASSERT_TRUE(bare) << bare.error().text();
  EXPECT_FALSE(bare->display_name || bare->folder_path || bare->display_folder_path ||
               bare->sha256 || bare->storage_path || bare->original_bunny_status ||
               bare->thumbnail_url || bare->media_kind || bare->created_at);
  // A null and an unknown key both give the same record as leaving them out. bare is known to hold
  // a value, so equality also proves that these reads succeeded.
  EXPECT_EQ(json::parse_record<RemoteFile>(file_with(R"(,"createdAt":null)")), bare);
  EXPECT_EQ(json::parse_record<RemoteFile>(file_with(R"(,"status":"READY","tags":["a"])")), bare);

  const std::string thirteen =
      R"(["m","a.mov",null,null,null,1,null,null,null,null,null,null,"t"])";
  EXPECT_EQ(json::parse_record<RemoteFile>(thirteen), bare);

  // The reported length is the zero-based index of the first position that can't be left off,
  // which may exceed the count sent. Nine elements lack indexes 9 and 10, which are passed over,
  // and stop at 11; ten elements stop there too. Four elements pass over index 4 and stop at the
  // size, index 5. Twelve stop at updatedAt, index 12.
  const Case cases[] = {
      {R"({"id":"m","originalName":"a.mov","fileSize":1,"updatedAt":null})",
       "invalid type: null, expected a string"},
      {R"({"id":17,"originalName":"a.mov","fileSize":1,"updatedAt":"t"})",
       "invalid type: integer `17`, expected a string"},
      {file_with(R"(,"thumbnailUrl":null,"thumbnailUrl":"https://x")"),
       "duplicate field `thumbnailUrl`"},
      {R"(["m","a.mov",null,null,null,1,null,null,null,null,null,null])",
       "invalid length 12, expected struct RemoteFile with 13 elements"},
      {R"(["m","a.mov",null,null,null,1,null,null,null])",
       "invalid length 11, expected struct RemoteFile with 13 elements"},
      {R"(["m","a.mov",null,null,null,1,null,null,null,null])",
       "invalid length 11, expected struct RemoteFile with 13 elements"},
      {R"(["m","a.mov",null,null])",
       "invalid length 5, expected struct RemoteFile with 13 elements"},
      {R"(["m","a.mov",null,null,null,1,null,null,null,null,null,null,"t",null])",
       "trailing characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of<RemoteFile>(c.input), c.expected) << c.input;
}

TEST(FileListResponse, WrittenForTheFrontEnd) {
  auto list = json::parse_record<FileListResponse>(fixture("file_list.json"));
  ASSERT_TRUE(list);
  const auto out = json::record_to_json(*list);

  EXPECT_EQ(out.at("pagination"),
            nlohmann::json::parse(R"({"page":2,"pageSize":50,"total":5000000000})"));
  EXPECT_EQ(out.at("room"), json::record_to_json(kRoom));
  EXPECT_EQ(out.size(), 3u);
  // The file that came with the unknown "status" key is written with exactly its 13 keys.
  EXPECT_EQ(out.at("files").at(0).size(), 13u);
  EXPECT_FALSE(out.at("files").at(0).contains("status"));

  // A null size comes back as the string "0"; every absent field as null; keys sorted.
  EXPECT_EQ(json::write_compact(out.at("files").at(2)),
            R"({"createdAt":null,"displayFolderPath":null,"displayName":null,"fileSize":"0",)"
            R"("folderPath":null,"id":"med_c3","mediaKind":"image","originalBunnyStatus":null,)"
            R"("originalName":"still_0042.png","sha256":null,"storagePath":null,)"
            R"("thumbnailUrl":null,"updatedAt":"2026-03-13T11:11:11Z"})");
  // The size leaves as a JSON string even when it was read from a number, because the record holds
  // text.
  EXPECT_EQ(out.at("files").at(0).at("fileSize"), nlohmann::json("1048576"));

  // What is written reads back as the same list.
  EXPECT_EQ(json::parse_record<FileListResponse>(json::write_compact(out)), *list);
}

}  // namespace
}  // namespace lanternwick::api::testing
