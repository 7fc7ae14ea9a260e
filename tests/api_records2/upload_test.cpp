// The upload control plane's replies: initialisation, status, direct-upload plan, part signing,
// completion and cancellation.

#include "core/api/records/upload.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/api_records2/support.h"

namespace lanternwick::api::testing {
namespace {

// Checks how the replies of an upload's life are read: its start, its status, the signed part
// URLs, completion and cancellation. Replies from fixtures and short inline texts are compared
// field by field, and tables of cases pin the exact error for input that does not fit. The start
// and status replies can hold a direct-upload plan, which has its own rules and is tested alone as
// well. kInit and kPlan are objects without their closing brace, so init_with and plan_with can
// append members before closing them.
const std::string kInit =
    R"({"uploadId":"u","reviewRoomId":"rr","fileName":"f","fileSize":5,"chunkSize":5,)"
    R"("totalChunks":1,"status":"pending","expiresAt":"e")";

// The extra text must be empty or begin with a comma. kInit is 128 characters long, so a second
// uploadId key after the comma ends at column 139, where the duplicate is reported. Changing kInit
// shifts the expected columns of the cases built on it.
std::string init_with(const std::string& extra) { return kInit + extra + "}"; }

const std::string kPlan =
    R"({"provider":"r2","mode":"single","partSize":5,"partCount":1,"fileSize":5,)"
    R"("contentType":"video/mp4","partUrlTtlSeconds":900,"maxPartBatchSize":0)";

// Works like init_with on a base of 143 characters: an appended partSize key ends at column 154.
// Edits to kPlan move those columns too.
std::string plan_with(const std::string& extra) { return kPlan + extra + "}"; }

TEST(UploadInit, ReadsAMultipartPlan) {
  const auto init = json::read_record<UploadInitResponse>(fixture("upload_init_multipart.json"));
  ASSERT_TRUE(init) << init.error().message();
  EXPECT_EQ(init->upload_id, "up_93b1");
  EXPECT_EQ(init->review_room_id, "review_42");
  // The backend reads as R2 here while the plan's provider reads as r2, so comparing the two as
  // plain text finds them different.
  EXPECT_EQ(init->storage_backend, "R2");
  EXPECT_EQ(init->file_name, "A001_C002.mov");
  // The size is held as text while the chunk size is a number. The figures fit together: 12582912
  // / 5242880 is 2.4, which rounds up to the 3 chunks below.
  EXPECT_EQ(init->file_size, "12582912");
  EXPECT_EQ(init->chunk_size, 5242880u);
  EXPECT_EQ(init->total_chunks, 3u);
  EXPECT_EQ(init->status, "pending");
  EXPECT_EQ(init->expires_at, "2025-03-15T09:00:00Z");
  // Has to stop the test when the plan is absent, because the next line dereferences the optional.
  ASSERT_TRUE(init->direct_upload);
  const DirectUploadInfo& plan = *init->direct_upload;
  EXPECT_EQ(plan.provider, "r2");
  EXPECT_EQ(plan.mode, "multipart");
  EXPECT_EQ(plan.part_size, 5242880u);
  EXPECT_EQ(plan.part_count, 3u);
  EXPECT_EQ(plan.file_size, "12582912");
  EXPECT_EQ(plan.content_type, "video/quicktime");
  EXPECT_EQ(plan.part_url_ttl_seconds, 900u);
  EXPECT_EQ(plan.max_part_batch_size, 20u);
  EXPECT_EQ(plan.upload_url, std::nullopt);
  EXPECT_EQ(plan.upload_url_expires_in_seconds, std::nullopt);
  // The quotes around the etag are part of its value and are kept, so it can be sent back
  // unchanged when the upload is completed.
  EXPECT_EQ(plan.completed_parts,
            (std::vector<CompletedUploadPart>{{1, "\"5d41402abc4b2a76b9719d911017c592\""}}));
}

TEST(UploadInit, FieldRules) {
  const auto bare = json::parse_record<UploadInitResponse>(init_with(""));
  ASSERT_TRUE(bare) << bare.error().text();
  EXPECT_EQ(bare->storage_backend, std::nullopt);
  EXPECT_EQ(bare->direct_upload, std::nullopt);

  // Keys are case-sensitive: UploadId is skipped as unknown and uploadId is then missing. When
  // several fields are missing, the first in declared order is named. A bad fileSize is reported
  // one character past the value, at column 67 for true in columns 63 to 66, while a bad chunkSize
  // is reported at its own last character.
  expect_outcomes<UploadInitResponse>({
      {init_with(R"(,"storageBackend":null,"directUpload":null,"UploadId":"x","x":[[{}]])"), "ok"},
      {R"({"UploadId":"u","reviewRoomId":"rr"})", "missing field `uploadId` at line 1 column 36"},
      {R"({"reviewRoomId":"rr","status":"s"})", "missing field `uploadId` at line 1 column 34"},
      {init_with(R"(,"uploadId":"u")"), "duplicate field `uploadId` at line 1 column 139"},
      {init_with(R"(,"directUpload":{"provider":"r2"})"),
       "missing field `mode` at line 1 column 161"},
      {init_with(R"(,"directUpload":"plan")"),
       "invalid type: string \"plan\", expected struct DirectUploadInfo at line 1 column 150"},
      {R"({"uploadId":"u","reviewRoomId":"rr","fileName":"f","fileSize":true})",
       "data did not match any variant of untagged enum StringOrNumber at line 1 column 67"},
      {R"({"uploadId":"u","reviewRoomId":"rr","fileName":"f","fileSize":5,"chunkSize":"5"})",
       "invalid type: string \"5\", expected u64 at line 1 column 79"},
      {R"({"uploadId":"u","reviewRoomId":"rr","fileName":"f","fileSize":5,"chunkSize":5,)"
       R"("totalChunks":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 102"},
      {"7", "invalid type: integer `7`, expected struct UploadInitResponse at line 1 column 1"},
  });
}

TEST(UploadInit, ArrayForm) {
  const std::string expected = ", expected struct UploadInitResponse with 10 elements";
  const auto ten =
      json::parse_record<UploadInitResponse>(R"(["u","rr",null,"f","5",5,1,"pending","e",null])");
  ASSERT_TRUE(ten) << ten.error().text();
  // The array sends the file size as "5" and the object sends 5. Comparing the whole results shows
  // that both end up as the same text.
  EXPECT_EQ(ten, json::parse_record<UploadInitResponse>(init_with("")));
  // Two elements give length 3 because place 2, the storage backend, may be absent and place 3,
  // the file name, may not. The plan in place 9 can be left out of an object, but an array has to
  // hold at least null there.
  expect_outcomes<UploadInitResponse>({
      {R"(["u","rr"])", "invalid length 3" + expected + " at line 1 column 10"},
      {R"(["u","rr",null,"f","5",5,1,"pending","e"])",
       "invalid length 9" + expected + " at line 1 column 41"},
      {R"(["u","rr",null,"f","5",5,1,"pending","e",null,1])",
       "trailing characters at line 1 column 47"},
  });
}

TEST(UploadInit, FileSizeIsNumberOrText) {
  // Numbers become plain decimal text: 1e3 and 1000.0 both give 1000, and 0.0000001 does not turn
  // into exponent form. Null gives 0. Strings pass through unchanged, even an empty one, and -3 is
  // accepted, so a caller must check the text before using it as a size.
  const std::pair<std::string, std::string> sizes[] = {
      {"null", "0"},      {"5242880", "5242880"}, {R"("5242880")", "5242880"}, {"1e3", "1000"},
      {"1000.0", "1000"}, {"2.5", "2.5"},         {"0.0000001", "0.0000001"},  {"-3", "-3"},
      {R"("")", ""},
  };
  for (const auto& [sent, text] : sizes) {
    // The sent text is spliced in without added quotes, so a case that stands for a JSON string
    // has to bring its own.
    const auto init = json::parse_record<UploadInitResponse>(
        R"({"uploadId":"u","reviewRoomId":"rr","fileName":"f","fileSize":)" + sent +
        R"(,"chunkSize":5,"totalChunks":1,"status":"s","expiresAt":"e"})");
    ASSERT_TRUE(init) << sent << ": " << init.error().text();
    EXPECT_EQ(init->file_size, text) << sent;
  }
}

TEST(DirectUploadInfo, FieldAndArrayRules) {
  const auto single = json::parse_record<DirectUploadInfo>(
      plan_with(R"(,"uploadUrl":"https://r2/put?sig=1","uploadUrlExpiresInSeconds":600)"));
  ASSERT_TRUE(single) << single.error().text();
  EXPECT_EQ(single->upload_url, "https://r2/put?sig=1");
  EXPECT_EQ(single->upload_url_expires_in_seconds, 600u);
  EXPECT_TRUE(single->completed_parts.empty());

  const std::string expected = ", expected struct DirectUploadInfo with 11 elements";
  // completedParts may be absent or empty but not null. An error inside the list is reported in
  // the nested object: the part without a number fails at its own brace, column 174. Unlike
  // fileSize, partSize refuses both "5242880" and 5242880.0. In array form the two upload URL
  // fields must be present, if only as null, while the part list after them may be left off.
  expect_outcomes<DirectUploadInfo>({
      {plan_with(""), "ok"},
      {plan_with(R"(,"completedParts":[])"), "ok"},
      {plan_with(R"(,"completedParts":null)"),
       "invalid type: null, expected a sequence at line 1 column 165"},
      {plan_with(R"(,"completedParts":[{"etag":"e"}])"),
       "missing field `partNumber` at line 1 column 174"},
      {plan_with(R"(,"partSize":5)"), "duplicate field `partSize` at line 1 column 154"},
      {R"({"provider":"r2","mode":"m","partSize":"5242880"})",
       "invalid type: string \"5242880\", expected u64 at line 1 column 48"},
      {R"({"provider":"r2","mode":"m","partSize":5242880.0})",
       "invalid type: floating point `5242880.0`, expected u64 at line 1 column 48"},
      {R"({"provider":"r2","mode":"m","partSize":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 41"},
      {R"({"provider":"r2","mode":"m","partSize":1,"partCount":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 63"},
      {R"(["r2","single",5,1,"5","t",900,0,null,null])", "ok"},
      {R"(["r2","single",5,1,"5","t",900,0,null,null,[[1,"e"]]])", "ok"},
      {R"(["r2","single",5,1,"5","t",900,0])",
       "invalid length 8" + expected + " at line 1 column 33"},
  });
}

TEST(UploadStatus, ReadsAReplyWithExtraKeys) {
  const auto status = json::read_record<UploadStatusResponse>(fixture("upload_status.json"));
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->upload_id, "up_93b1");
  EXPECT_EQ(status->storage_backend, std::nullopt);
  EXPECT_EQ(status->media_id, "med_777");
  EXPECT_EQ(status->file_size, "12582912");
  EXPECT_EQ(status->chunk_size, 5242880u);
  EXPECT_EQ(status->total_chunks, 3u);
  EXPECT_EQ(status->received_chunk_count, 2u);
  // Chunks are numbered from 1 in this reply: 1 and 2 have arrived and 3 is missing. Two chunks of
  // 5242880 bytes make the 10485760 uploaded bytes checked below.
  EXPECT_EQ(status->received_chunks, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(status->missing_chunks, (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(status->uploaded_bytes, "10485760");
  EXPECT_EQ(status->status, "uploading");
  EXPECT_EQ(status->error_message, std::nullopt);
  EXPECT_EQ(status->created_at, "2025-03-14T09:00:00Z");
  EXPECT_EQ(status->updated_at, "2025-03-14T09:05:00Z");
  EXPECT_EQ(status->completed_at, std::nullopt);
  EXPECT_EQ(status->direct_upload, std::nullopt);
}

TEST(UploadStatus, ListsAndArrayForm) {
  // Ends after the colon of receivedChunks, at column 134, so a null placed there ends at column
  // 138.
  const std::string head =
      R"({"uploadId":"u","reviewRoomId":"rr","fileName":"f","fileSize":1,"chunkSize":1,)"
      R"("totalChunks":1,"receivedChunkCount":0,"receivedChunks":)";
  const std::string expected = ", expected struct UploadStatusResponse with 19 elements";
  // Both chunk lists refuse null, while uploadedBytes accepts it. The array form needs its 19
  // places filled: 18 elements fail for want of the last one, the plan, even though null would do.
  // With two elements the count is 3, since the storage backend in place 2 may be absent.
  expect_outcomes<UploadStatusResponse>({
      {head + R"([],"missingChunks":[],"uploadedBytes":null,"status":"s","expiresAt":"e",)"
              R"("createdAt":"c","updatedAt":"u"})",
       "ok"},
      {head + "null}", "invalid type: null, expected a sequence at line 1 column 138"},
      {head + R"([],"missingChunks":null})",
       "invalid type: null, expected a sequence at line 1 column 157"},
      {head + R"([],"missingChunks":[],"uploadedBytes":{}})",
       "data did not match any variant of untagged enum StringOrNumber at line 1 column 175"},
      {R"(["u","rr",null,null,"f","1",1,1,0,[],[],"0","s",null,"e","c","u",null,null])", "ok"},
      {R"(["u","rr"])", "invalid length 3" + expected + " at line 1 column 10"},
      {R"(["u","rr",null,null,"f","1",1,1,0,[],[],"0","s",null,"e","c","u",null])",
       "invalid length 18" + expected + " at line 1 column 70"},
  });
  // Fills the optional places that the accepted case above leaves null. The number 7 becomes text,
  // while the string "+7" keeps its sign, which shows that size strings are not parsed as numbers.
  const auto uploaded = json::parse_record<UploadStatusResponse>(
      R"(["u","rr",null,"m","f",7,1,1,1,[0],[],"+7","s","boom","e","c","u","d",null])");
  ASSERT_TRUE(uploaded) << uploaded.error().text();
  EXPECT_EQ(uploaded->file_size, "7");
  EXPECT_EQ(uploaded->uploaded_bytes, "+7");
  EXPECT_EQ(uploaded->error_message, "boom");
  EXPECT_EQ(uploaded->completed_at, "d");
}

TEST(SignUploadParts, ReadsTheUrls) {
  const auto signed_parts =
      json::read_record<SignUploadPartsResponse>(fixture("sign_upload_parts.json"));
  ASSERT_TRUE(signed_parts) << signed_parts.error().message();
  EXPECT_EQ(signed_parts->part_size, 5242880u);
  EXPECT_EQ(signed_parts->part_count, 3u);
  EXPECT_EQ(signed_parts->expires_in_seconds, 900u);
  // The URLs keep the order of the reply, 3 before 2, so a part has to be found by its number and
  // not by its index. Part 3 is the short last one: 12582912 - 2 * 5242880 = 2097152.
  EXPECT_EQ(signed_parts->urls,
            (std::vector<UploadPartUrl>{
                {3, "https://r2.example.test/up_93b1?partNumber=3&sig=c", 2097152},
                {2, "https://r2.example.test/up_93b1?partNumber=2&sig=b", 5242880}}));

  // The fields are not checked against each other: the second case reads although it has a part
  // count of 0, a URL for part 2 and a content length above the part size of 1.
  expect_outcomes<SignUploadPartsResponse>({
      {R"({"partSize":1,"partCount":0,"expiresInSeconds":1,"urls":[]})", "ok"},
      {R"([1,0,1,[[2,"https://r2/p2",5242880]]])", "ok"},
      {R"({"partSize":1,"partCount":0,"urls":[]})",
       "missing field `expiresInSeconds` at line 1 column 38"},
      {R"({"partSize":1,"partCount":0,"expiresInSeconds":1,"urls":null})",
       "invalid type: null, expected a sequence at line 1 column 60"},
  });
}

TEST(SignUploadParts, PartUrlRules) {
  const auto from_array = json::parse_record<UploadPartUrl>(R"([2,"https://r2/p2",5242880])");
  ASSERT_TRUE(from_array) << from_array.error().text();
  // Object keys may come in another order, but the array must hold number, URL and length in that
  // order.
  EXPECT_EQ(from_array, json::parse_record<UploadPartUrl>(
                            R"({"url":"https://r2/p2","contentLength":5242880,"partNumber":2})"));
  // Part number 0, an empty URL and a length of 0 are all accepted, so the reader guards types and
  // ranges but not meaning. The length must be written as an integer: 5.0 is refused.
  expect_outcomes<UploadPartUrl>({
      {R"({"partNumber":0,"url":"","contentLength":0})", "ok"},
      {R"({"partNumber":"3","url":"u","contentLength":1})",
       "invalid type: string \"3\", expected u32 at line 1 column 17"},
      {R"({"partNumber":4294967296,"url":"u","contentLength":1})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 24"},
      {R"({"partNumber":1,"url":"u","contentLength":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 44"},
      {R"({"partNumber":1,"url":"u","contentLength":5.0})",
       "invalid type: floating point `5.0`, expected u64 at line 1 column 45"},
      {R"([2,"u"])",
       "invalid length 2, expected struct UploadPartUrl with 3 elements at line 1 column 7"},
      {R"([2,"u",5,6])", "trailing characters at line 1 column 10"},
  });
}

TEST(UploadComplete, OptionalFieldsAndArrayForm) {
  const auto complete = json::parse_record<UploadCompleteResponse>(
      R"({"uploadId":"u","status":"queued","jobId":null,"extra":{"nested":{"a":[1]}}})");
  ASSERT_TRUE(complete) << complete.error().text();
  // Fields not set here keep their defaults, so comparing whole records shows that a null jobId
  // and the absent optional fields read alike, and that the nested extra key leaves no trace.
  UploadCompleteResponse expected;
  expected.upload_id = "u";
  expected.status = "queued";
  EXPECT_EQ(complete, expected);

  const auto full = json::parse_record<UploadCompleteResponse>(
      R"(["u","j","queued",1,3,"2025-03-14T09:00:00Z","accepted","m"])");
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(full->job_id, "j");
  EXPECT_EQ(full->attempts, 1u);
  EXPECT_EQ(full->max_attempts, 3u);
  EXPECT_EQ(full->queued_at, "2025-03-14T09:00:00Z");
  EXPECT_EQ(full->message, "accepted");
  EXPECT_EQ(full->media_id, "m");

  // The array form needs eight places, with null for what is unknown. In ["u","s"] the second
  // element is taken as the job id, so the status in place 2 is the one missing and the length is
  // 2.
  expect_outcomes<UploadCompleteResponse>({
      {R"(["u",null,"s",null,null,null,null,null])", "ok"},
      {"{}", "missing field `uploadId` at line 1 column 2"},
      {R"(["u","s"])",
       "invalid length 2, expected struct UploadCompleteResponse with 8 elements at line 1 "
       "column 9"},
      {R"({"uploadId":"u","status":"s","attempts":"1"})",
       "invalid type: string \"1\", expected u32 at line 1 column 43"},
  });
  // An empty etag is accepted; the key just has to be there.
  expect_outcomes<CompletedUploadPart>({
      {"{}", "missing field `partNumber` at line 1 column 2"},
      {R"({"partNumber":1,"etag":""})", "ok"},
  });
}

TEST(UploadCancel, Rules) {
  const auto cancel =
      json::read_record<UploadCancelResponse>(R"({"uploadId":"u","status":"cancelled","at":1})");
  ASSERT_TRUE(cancel) << cancel.error().message();
  EXPECT_EQ(cancel, (UploadCancelResponse{"u", "cancelled"}));
  // The status is free text, not a fixed list of words. A repeated key is refused even when both
  // values are equal. Blank input fails at column 3, after the three spaces have been read, where
  // empty input fails at column 0.
  expect_outcomes<UploadCancelResponse>({
      {R"(["u","released"])", "ok"},
      {R"({"uploadId":"u"})", "missing field `status` at line 1 column 16"},
      {R"({"uploadId":"u","status":3})",
       "invalid type: integer `3`, expected a string at line 1 column 26"},
      {R"({"uploadId":"u","status":"s","status":"s"})",
       "duplicate field `status` at line 1 column 37"},
      {R"(["u"])",
       "invalid length 1, expected struct UploadCancelResponse with 2 elements at line 1 column 5"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
  });
}

}  // namespace
}  // namespace lanternwick::api::testing
