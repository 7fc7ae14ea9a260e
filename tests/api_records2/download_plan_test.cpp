// Download plans: created, fetched and renewed manifests and their files.

#include "core/api/records/download_plan.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/api_records2/support.h"

namespace lanternwick::api::testing {
namespace {

// A complete file in object form; `extra` is spliced in before the closing brace.
std::string file_object(const std::string& extra = "") {
  // The six keys here leave out the optional ones. The text ends before its brace, so `extra` must
  // be empty or start with a comma.
  return R"({"mediaId":"m1","fileName":"a.mov","sizeBytes":5,"rangeSupported":true,)"
         R"("url":"https://h/a","signedForSeconds":60)" +
         extra + "}";
}

// Puts raw JSON in place of the files value, so null can be passed as well as a list. fileCount is
// fixed at 1 whatever the list holds, and signedAt and expiresAt are left out.
std::string manifest_with_files(const std::string& files) {
  return R"({"downloadId":"d","roomId":"r","reviewRoomId":"rr","fileCount":1,"files":)" + files +
         "}";
}

TEST(DownloadPlan, CreateReplyReadsEveryField) {
  // The fixture goes through read_record, whose error gives its text by message(); the
  // parse_record calls below use text() instead.
  const auto reply = json::read_record<CreateDownloadResponse>(fixture("create_download.json"));
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->download_id, "dl_7f3a9c");
  const DownloadManifestResponse& m = reply->manifest;
  EXPECT_EQ(m.download_id, "dl_7f3a9c");
  EXPECT_EQ(m.room_id, "room_42");
  EXPECT_EQ(m.review_room_id, "review_42");
  EXPECT_EQ(m.file_count, 2u);
  EXPECT_EQ(m.signed_at, "2025-03-14T09:26:53.589Z");
  EXPECT_EQ(m.expires_at, "2025-03-14T10:26:53.589Z");
  ASSERT_EQ(m.files.size(), 2u);

  const DownloadManifestFile& first = m.files[0];
  EXPECT_EQ(first.media_id, "med_001");
  EXPECT_EQ(first.file_name, "A001_C002.mov");
  EXPECT_EQ(first.relative_path, "Day 1/Camera A/A001_C002.mov");
  EXPECT_EQ(first.size_bytes, "1048576");
  EXPECT_EQ(first.sha256, "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
  EXPECT_EQ(first.bunny_status, std::nullopt);
  EXPECT_TRUE(first.range_supported);
  EXPECT_EQ(first.url, "https://r2.example.test/objects/med_001?X-Amz-Signature=abc");
  EXPECT_EQ(first.source, "r2");
  EXPECT_EQ(first.provider, "r2");
  EXPECT_EQ(first.signed_for_seconds, 3600u);
  EXPECT_EQ(first.expires_at, "2025-03-14T10:26:53.589Z");

  // Without the optional keys, and with the size sent as a string.
  const DownloadManifestFile& second = m.files[1];
  EXPECT_EQ(second.size_bytes, "73400320");
  EXPECT_EQ(second.relative_path, std::nullopt);
  EXPECT_EQ(second.sha256, std::nullopt);
  EXPECT_EQ(second.bunny_status, "finished");
  EXPECT_FALSE(second.range_supported);
  EXPECT_EQ(second.source, "bunny");
  EXPECT_EQ(second.signed_for_seconds, 0u);
  EXPECT_EQ(second.expires_at, std::nullopt);
}

TEST(DownloadPlan, ArrayFormsReadLikeObjectForms) {
  // The size is the string "5" here and the number 5 in the object, yet the two records are equal,
  // because the size is held as the text "5" either way.
  const std::string file_array =
      R"(["m1","a.mov","x/a.mov","5","d",null,true,"https://h/a","r2","r2",60,"t"])";
  const std::string file_obj =
      R"({"mediaId":"m1","fileName":"a.mov","relativePath":"x/a.mov","sizeBytes":5,)"
      R"("sha256":"d","bunnyStatus":null,"rangeSupported":true,"url":"https://h/a",)"
      R"("source":"r2","provider":"r2","signedForSeconds":60,"expiresAt":"t"})";
  const auto from_array = json::parse_record<DownloadManifestFile>(file_array);
  ASSERT_TRUE(from_array) << from_array.error().text();
  EXPECT_EQ(from_array, json::parse_record<DownloadManifestFile>(file_obj));

  // The renewed flag comes first, then the manifest as download id, room id, review room id, file
  // count, signedAt, expiresAt and files. The three closing brackets end the file list, the
  // manifest and the reply.
  const auto renewed = json::parse_record<RenewDownloadResponse>(
      R"([false,["d","r","rr",1,null,null,[)" + file_array + "]]]");
  ASSERT_TRUE(renewed) << renewed.error().text();
  EXPECT_FALSE(renewed->renewed);
  EXPECT_EQ(renewed->manifest.files, std::vector{*from_array});

  const auto created =
      json::parse_record<CreateDownloadResponse>(R"(["d",["d","r","rr",0,"s","e",[]]])");
  ASSERT_TRUE(created) << created.error().text();
  EXPECT_EQ(created->manifest.signed_at, "s");
  EXPECT_TRUE(created->manifest.files.empty());
}

TEST(DownloadPlan, SizeBytesIsNumberOrText) {
  // 18446744073709551615 must keep its last digits: passed through a double it would become
  // 18446744073709551616. Text is kept as sent, even "12 MB", and null becomes "0".
  const std::pair<std::string, std::string> sizes[] = {
      {"1048576", "1048576"},
      {R"("1048576")", "1048576"},
      {"null", "0"},
      {R"("12 MB")", "12 MB"},
      {"-5", "-5"},
      {"2.5", "2.5"},
      {"18446744073709551615", "18446744073709551615"},
  };
  for (const auto& [sent, text] : sizes) {
    const auto file = json::parse_record<DownloadManifestFile>(
        R"({"mediaId":"m","fileName":"f","sizeBytes":)" + sent +
        R"(,"rangeSupported":false,"url":"u","signedForSeconds":1})");
    ASSERT_TRUE(file) << sent << ": " << file.error().text();
    EXPECT_EQ(file->size_bytes, text) << sent;
  }
  // A boolean is neither number nor text. Column 46 is the last letter of true, so the read stops
  // there, before the absent url and signedForSeconds could matter.
  EXPECT_EQ(outcome<DownloadManifestFile>(
                R"({"mediaId":"m","fileName":"f","sizeBytes":true,"rangeSupported":false})"),
            "data did not match any variant of untagged enum StringOrNumber at line 1 column 46");
}

TEST(DownloadPlan, FileRules) {
  // The position tells when an error is found. A missing field is known at the object's closing
  // brace, so column 84 is the length of that text. A duplicate is caught once its key is read:
  // column 118 is the closing quote of the second "url", ahead of its value. A wrong type is
  // placed at the end of the value. Unknown keys are skipped, nested values included.
  expect_outcomes<DownloadManifestFile>({
      {file_object(), "ok"},
      {file_object(R"(,"thumbnailUrl":"https://h/t","x":{"y":[1]})"), "ok"},
      {file_object(R"(,"relativePath":null,"sha256":null,"bunnyStatus":null,"source":null,)"
                   R"("provider":null,"expiresAt":null)"),
       "ok"},
      {R"({"mediaId":"m1","fileName":"a","rangeSupported":true,"url":"u","signedForSeconds":1})",
       "missing field `sizeBytes` at line 1 column 84"},
      {R"({"mediaId":"m1","fileName":"a","sizeBytes":1,"url":"u","signedForSeconds":1})",
       "missing field `rangeSupported` at line 1 column 76"},
      {file_object(R"(,"url":"https://h/b")"), "duplicate field `url` at line 1 column 118"},
      {R"({"mediaId":"m","fileName":"f","sizeBytes":1,"rangeSupported":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 67"},
      {R"({"mediaId":"m","fileName":"f","sizeBytes":1,"rangeSupported":true,"url":"u",)"
       R"("signedForSeconds":-5})",
       "invalid value: integer `-5`, expected u64 at line 1 column 97"},
      {R"({"mediaId":"m","fileName":"f","sizeBytes":1,"rangeSupported":true,"url":"u",)"
       R"("signedForSeconds":"60"})",
       "invalid type: string \"60\", expected u64 at line 1 column 99"},
      {R"({"mediaId":5})", "invalid type: integer `5`, expected a string at line 1 column 12"},
  });
  const auto zero = json::parse_record<DownloadManifestFile>(file_object());
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->relative_path, std::nullopt);
  EXPECT_EQ(zero->provider, std::nullopt);
}

TEST(DownloadPlan, FileArrayLengthPassesOverTrailingPositions) {
  const std::string expected = ", expected struct DownloadManifestFile with 12 elements";
  // The reported length is the index of the first position that can't be passed over. Eight and
  // nine elements both give 10: source and provider, indexes 8 and 9, may be absent from the end,
  // but signedForSeconds at 10 may not. Two elements pass over relativePath at 2 and stop at
  // sizeBytes, 3. expiresAt at 11 takes null but must be present, so eleven elements fail.
  expect_outcomes<DownloadManifestFile>({
      {R"(["m","f",null,"1",null,null,true,"u",null,null,0,null])", "ok"},
      {R"(["m","f",null,"1",null,null,true,"u",null,null,0])",
       "invalid length 11" + expected + " at line 1 column 49"},
      {R"(["m","f",null,"1",null,null,true,"u",null])",
       "invalid length 10" + expected + " at line 1 column 42"},
      {R"(["m","f",null,"1",null,null,true,"u"])",
       "invalid length 10" + expected + " at line 1 column 37"},
      {R"(["m","f"])", "invalid length 3" + expected + " at line 1 column 9"},
      {R"(["m","f",null,"1",null,null,true,"u",null,null,0,null,1])",
       "trailing characters at line 1 column 55"},
  });
}

TEST(DownloadPlan, ManifestRules) {
  const std::string expected = ", expected struct DownloadManifestResponse with 7 elements";
  // fileCount isn't compared with the list: a count of 2 with three files reads, as does 1 with
  // none. Column 204 is counted over the whole text: 73 characters up to the list, 1 for its
  // bracket, 113 for the first file, 1 for the comma and 16 for the second file, whose closing
  // brace settles that fileName is missing.
  expect_outcomes<DownloadManifestResponse>({
      {manifest_with_files("[]"), "ok"},
      {R"({"downloadId":"d","roomId":"r","reviewRoomId":"rr","fileCount":2,"files":[)" +
           file_object() + "," + file_object() + "," + file_object() + "]}",
       "ok"},
      {manifest_with_files("null"), "invalid type: null, expected a sequence at line 1 column 77"},
      {R"({"downloadId":"d","roomId":"r","reviewRoomId":"rr","fileCount":"1","files":[]})",
       "invalid type: string \"1\", expected u64 at line 1 column 66"},
      {R"({"downloadId":"d","roomId":"r","reviewRoomId":"rr","fileCount":3.0,"files":[]})",
       "invalid type: floating point `3.0`, expected u64 at line 1 column 66"},
      {R"({"downloadId":"d","roomId":"r","reviewRoomId":"rr","files":[]})",
       "missing field `fileCount` at line 1 column 62"},
      // One unreadable file fails the whole plan.
      {manifest_with_files("[" + file_object() + R"(,{"mediaId":"m2"}])"),
       "missing field `fileName` at line 1 column 204"},
      {R"(["d","r","rr",1,null,null])", "invalid length 6" + expected + " at line 1 column 26"},
  });
}

TEST(DownloadPlan, CreateAndRenewRules) {
  const std::string manifest = manifest_with_files("[]");
  // The nested manifest is checked by its own rules, so its missing roomId is reported at the
  // inner closing brace, column 47 of 48. A plain string is neither object nor array, and its
  // message names the struct without an element count.
  expect_outcomes<CreateDownloadResponse>({
      {"{}", "missing field `downloadId` at line 1 column 2"},
      {R"({"downloadId":"d"})", "missing field `manifest` at line 1 column 18"},
      {R"({"downloadId":"d","manifest":{"downloadId":"d"}})",
       "missing field `roomId` at line 1 column 47"},
      {R"(["d"])",
       "invalid length 1, expected struct CreateDownloadResponse with 2 elements at "
       "line 1 column 5"},
      {R"("d")",
       "invalid type: string \"d\", expected struct CreateDownloadResponse at line 1 "
       "column 3"},
  });
  // A reply with renewed set to false may still carry a manifest, and null isn't taken for false.
  expect_outcomes<RenewDownloadResponse>({
      {"{}", "missing field `renewed` at line 1 column 2"},
      {R"({"renewed":false,"manifest":)" + manifest + "}", "ok"},
      {R"({"renewed":null,"manifest":)" + manifest + "}",
       "invalid type: null, expected a boolean at line 1 column 15"},
  });
}

}  // namespace
}  // namespace lanternwick::api::testing
