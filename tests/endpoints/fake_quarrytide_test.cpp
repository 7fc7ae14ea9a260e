// Uploads end to end through ApiClient's control plane and object-storage PUTs against the fake
// service, and the fake's own behaviour that later tests lean on: signed URLs that expire,
// ranged reads, rate limiting.

#include "tests/support/fake_quarrytide.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/api/client.h"
#include "core/api/records/upload.h"
#include "core/api/upload_layout.h"
#include "tests/endpoints/raw_call.h"
#include "tests/endpoints/test_bodies.h"

namespace lanternwick::api {
namespace {

using lanternwick::testing::FakeMedia;
using lanternwick::testing::FakeQuarrytide;
using lanternwick::testing::FakeQuarrytideOptions;
using lanternwick::testing::FakeRoom;
using lanternwick::testing::FakeUser;
using testing::raw_call;
using testing::RawReply;
using testing::StringSource;

// Carries files through the upload sequence of planning, signing, storing and completing, then
// looks inside the fake to confirm what was kept. The client's typed calls drive the uploads,
// while raw_call() is used where a test needs statuses or headers that those calls do not return.
// Part size, single-PUT limit and URL lifetime are set small in the fixture, so modest content is
// enough to reach each mode. Expiry depends on a clock that the tests advance themselves, so
// nothing has to sleep.
constexpr std::uint64_t kMiB = 1024 * 1024;

// Gives repeatable content in which misplaced parts show. Byte 7 is (917 + 1) & 0xFF = 150.
// Without the i / 7 term the bytes would repeat every 256; with it they repeat every 1792, which
// does not divide 1 MiB, so swapping two full parts changes the content.
std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return bytes;
}

// Each test gets its own fake with the small limits, one user, one empty room and a client that is
// already signed in. The options go in through the constructor because fake_ is built before
// SetUp() runs.
class FakeQuarrytideTest : public ::testing::Test {
 protected:
  static FakeQuarrytideOptions small_parts() {
    FakeQuarrytideOptions options;
    // With 1 MiB for both limits, a 2.5 MiB file becomes three parts and a 300 KiB file goes up in
    // a single PUT.
    options.part_size = 1 * kMiB;
    options.single_put_limit = 1 * kMiB;
    // The tests advance the clock by exactly this many seconds to make a URL expire, so the two
    // numbers must change together.
    options.signed_url_ttl_seconds = 600;
    return options;
  }

  FakeQuarrytideTest() : fake_(small_parts()) {}

  void SetUp() override {
    ASSERT_TRUE(fake_.running());
    FakeUser user;
    user.email = "ada@example.com";
    user.password = "pw";
    fake_.add_user(std::move(user));
    FakeRoom room;
    room.id = "room-1";
    room.name = "Dailies";
    fake_.add_room(std::move(room));
    // The token is kept as well as stored in the client, because raw_call() does not use the
    // client's session and has to be given one.
    token_ = fake_.issue_access_token("ada@example.com");
    ApiClientOptions options;
    options.read_insecure_tls_variable = [] { return std::optional<std::string>(); };
    auto client = ApiClient::create(fake_.origin(), std::move(options));
    // ASSERT works here because SetUp() returns void, and it stops before an absent client would
    // be moved from.
    ASSERT_TRUE(client.has_value());
    client_.emplace(std::move(*client));
    client_->store_account_session(token_, fake_.issue_refresh_token("ada@example.com"));
  }
  void TearDown() override { client_.reset(); }

  std::string api(std::string_view path) const {
    return fake_.origin() + std::string(FakeQuarrytide::kPrefix) + std::string(path);
  }
  // Plans an upload into the folder "cuts", sending the size as a decimal string. A refusal is
  // recorded as a test failure and a default response is returned, so callers assert on the fields
  // they need before using them.
  UploadInitResponse init(const std::string& name, std::size_t size) {
    auto init = client_->init_upload({{"chunkSize", nullptr},
                                      {"fileName", name},
                                      {"fileSize", std::to_string(size)},
                                      {"folderPath", "cuts"},
                                      {"planRequestId", "transfer-1"},
                                      {"roomId", "room-1"},
                                      {"supportsDirectUpload", true}});
    EXPECT_TRUE(init.has_value()) << (init ? "" : init.error().display());
    return init.value_or(UploadInitResponse{});
  }
  // Follows the same pattern as init(): a failure is recorded and a default response comes back,
  // so callers check the number of URLs before indexing.
  SignUploadPartsResponse sign(const std::string& id, const std::vector<std::uint32_t>& numbers) {
    auto reply = client_->sign_upload_parts(id, numbers);
    EXPECT_TRUE(reply.has_value()) << (reply ? "" : reply.error().display());
    return reply.value_or(SignUploadPartsResponse{});
  }

  FakeQuarrytide fake_;
  std::string token_;
  std::optional<ApiClient> client_;
};

TEST_F(FakeQuarrytideTest, MultipartUploadEndsAsAMediumOfTheRoom) {
  // 2,621,440 bytes, which at 1 MiB per part gives two full parts of 1,048,576 and a last one of
  // 524,288. The short last part exercises the uneven case.
  const std::string content = pattern_bytes(2 * kMiB + 512 * 1024);
  const UploadInitResponse upload = init("clip.mov", content.size());
  ASSERT_TRUE(upload.direct_upload.has_value());
  const DirectUploadInfo& plan = *upload.direct_upload;
  EXPECT_EQ(plan.mode, "s3_multipart");
  EXPECT_EQ(plan.part_count, 3u);
  EXPECT_EQ(plan.content_type, "video/quicktime");

  const SignUploadPartsResponse signed_parts = sign(upload.upload_id, {1, 2, 3});
  ASSERT_EQ(signed_parts.urls.size(), 3u);
  std::vector<CompletedUploadPart> done;
  for (const UploadPartUrl& part : signed_parts.urls) {
    // Part numbers start at 1, so part 3 begins at 2 * 1,048,576 = 2,097,152 and takes the 524,288
    // bytes its signed length states.
    const std::string bytes =
        content.substr((part.part_number - 1) * plan.part_size, part.content_length);
    auto etag = client_->put_part(part.url, plan.content_type, part.content_length,
                                  std::make_shared<StringSource>(bytes));
    ASSERT_TRUE(etag.has_value()) << etag.error().display();
    EXPECT_TRUE(etag->starts_with('"')) << *etag;
    // The parts are collected in ascending order, which the comparison with the reported status
    // relies on.
    done.push_back({part.part_number, *etag});
  }

  // The status lists what storage holds; the layout of those parts sums to the file.
  auto status = client_->get_upload_status(upload.upload_id);
  ASSERT_TRUE(status.has_value()) << status.error().display();
  ASSERT_TRUE(status->direct_upload.has_value());
  EXPECT_EQ(status->direct_upload->completed_parts, done);
  // Each part's length is worked out from the file size, part size and part count, so a missing
  // part or a wrong total would show up here.
  auto lengths = validate_part_layout(status->direct_upload->completed_parts, content.size(),
                                      plan.part_size, plan.part_count);
  ASSERT_TRUE(lengths.has_value());
  EXPECT_EQ((*lengths)[0] + (*lengths)[1] + (*lengths)[2], content.size());

  // A wrong checksum is refused; the right one completes the upload, the ETags sent back as
  // storage gave them, quotes included.
  EXPECT_EQ(
      client_->complete_multipart_upload(upload.upload_id, done, "00000000").error().display(),
      "server error 400: crc32 checksum mismatch");
  // This sends the same parts as the refused attempt, so a checksum mismatch must leave the upload
  // open for another try.
  auto completed = client_->complete_multipart_upload(upload.upload_id, done,
                                                      lanternwick::testing::crc32_hex(content));
  ASSERT_TRUE(completed.has_value()) << completed.error().display();
  ASSERT_TRUE(completed->media_id.has_value());
  EXPECT_EQ(fake_.upload(upload.upload_id)->status, "complete");
  // Reads the medium from the fake itself, so the proof that the parts were joined in order does
  // not rest on the client's reply.
  const auto media = fake_.media(*completed->media_id);
  ASSERT_TRUE(media.has_value());
  EXPECT_EQ(media->content, content);
  EXPECT_EQ(media->folder_path, "cuts");
}

TEST_F(FakeQuarrytideTest, SinglePutThenCompletion) {
  const std::string content = pattern_bytes(300 * 1024);
  const UploadInitResponse upload = init("still.png", content.size());
  ASSERT_TRUE(upload.direct_upload.has_value());
  EXPECT_EQ(upload.direct_upload->mode, "s3_single_put");
  ASSERT_TRUE(upload.direct_upload->upload_url.has_value());
  // The signed URL comes with the plan, so unlike a multipart upload this one needs no separate
  // signing call.
  ASSERT_TRUE(client_->put_single(*upload.direct_upload->upload_url, "image/png", content.size(),
                                  std::make_shared<StringSource>(content)));
  auto complete = client_->complete_single_upload(upload.upload_id, std::nullopt);
  ASSERT_TRUE(complete.has_value()) << complete.error().display();
  // The room starts empty in this fixture, so the last medium is the one just completed.
  EXPECT_EQ(fake_.media_in("room-1").back().content, content);

  // Released after completion, the session is refused; before, it is cancelled.
  EXPECT_EQ(client_->release_upload(upload.upload_id).error().display(),
            "server error 409: upload already completed");
  // A second upload that is planned but has no bytes stored, which leaves it open to be cancelled.
  const UploadInitResponse other = init("other.png", 10);
  auto released = client_->release_upload(other.upload_id);
  ASSERT_TRUE(released.has_value()) << released.error().display();
  EXPECT_EQ(released->status, "cancelled");
  EXPECT_EQ(fake_.upload(other.upload_id)->status, "cancelled");
}

TEST_F(FakeQuarrytideTest, ExpiredOrWrongSignedUrlsAreRefusedWith403) {
  const UploadInitResponse upload = init("clip.mov", 2 * kMiB);
  const SignUploadPartsResponse signed_parts = sign(upload.upload_id, {1, 2});
  ASSERT_EQ(signed_parts.urls.size(), 2u);
  const UploadPartUrl& first = signed_parts.urls[0];
  const std::string bytes = pattern_bytes(first.content_length);

  // Moves the fake's clock by the full lifetime and no more, so a URL already counts as expired at
  // exactly 600 seconds.
  fake_.advance(std::chrono::seconds(600));
  auto expired = client_->put_part(first.url, "video/quicktime", first.content_length,
                                   std::make_shared<StringSource>(bytes));
  ASSERT_FALSE(expired.has_value());
  // Storage refusals reach the caller as server errors that keep the status and the reply's text,
  // which is how an expired URL can be told from other failures.
  EXPECT_EQ(expired.error().kind(), ErrorKind::Server);
  EXPECT_EQ(expired.error().status(), 403);
  EXPECT_NE(expired.error().message().find("Request has expired"), std::string::npos);

  // Re-signed, the part goes through; a URL of the other part does not fit this part's path.
  const SignUploadPartsResponse fresh = sign(upload.upload_id, {1});
  ASSERT_TRUE(client_->put_part(fresh.urls[0].url, "video/quicktime", first.content_length,
                                std::make_shared<StringSource>(bytes)));
  // The URL worked a moment ago and is now refused, so the 403 comes from the forced expiry, not
  // from the part or its bytes.
  fake_.expire_signed_urls();
  EXPECT_EQ(client_
                ->put_part(fresh.urls[0].url, "video/quicktime", first.content_length,
                           std::make_shared<StringSource>(bytes))
                .error()
                .status(),
            403);

  // A length other than the signed one is refused.
  const SignUploadPartsResponse again = sign(upload.upload_id, {2});
  // The declared length and the body agree at 3 bytes, but the URL was signed for a full 1 MiB
  // part. The answer is 400 and not 403, so a wrong length can be told from an expired signature.
  EXPECT_EQ(
      client_
          ->put_part(again.urls[0].url, "video/quicktime", 3, std::make_shared<StringSource>("abc"))
          .error()
          .status(),
      400);
}

TEST_F(FakeQuarrytideTest, MediaAreServedWholeOrByRange) {
  const std::string content = pattern_bytes(1000);
  FakeMedia medium;
  medium.name = "a.bin";
  medium.content = content;
  // The medium is added without an id, so the one the fake returns has to be used to ask for its
  // URL.
  const std::string id = fake_.add_media("room-1", std::move(medium));
  const std::string url = fake_.signed_media_url(id);
  const HttpClient& http = client_->http_client();

  const RawReply whole = raw_call(http, Method::kGet, url);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, content);

  // Range positions start at 0 and include the end, so 5-9 is five bytes. "-4" means the last
  // four, 996 to 999; 900-5000 is cut at the last byte and gives 100. 1000 is one past the end, so
  // it gets 416 with the size alone.
  const struct {
    const char* range;
    int status;
    const char* content_range;
    std::size_t first;
    std::size_t length;
  } cases[] = {
      {"bytes=5-9", 206, "bytes 5-9/1000", 5, 5},
      {"bytes=990-", 206, "bytes 990-999/1000", 990, 10},
      {"bytes=-4", 206, "bytes 996-999/1000", 996, 4},
      {"bytes=900-5000", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=1000-", 416, "bytes */1000", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    // The two nullopt arguments leave out the bearer token and the body, so the range is the only
    // addition to the plain request.
    const RawReply part =
        raw_call(http, Method::kGet, url, std::nullopt, std::nullopt, {{"Range", c.range}});
    EXPECT_EQ(part.status, c.status);
    EXPECT_EQ(part.header("Content-Range"), c.content_range);
    // A 416 has no slice of the content to compare, so its body is left unchecked.
    if (c.status == 206) {
      EXPECT_EQ(part.body, content.substr(c.first, c.length));
    }
  }

  // Storage takes signatures only: a bearer token beside one is refused, as is a stale URL.
  EXPECT_EQ(raw_call(http, Method::kGet, url, token_).status, 400);
  fake_.advance(std::chrono::seconds(600));
  EXPECT_EQ(raw_call(http, Method::kGet, url).status, 403);
}

TEST_F(FakeQuarrytideTest, ScriptedRateLimitCarriesRetryAfter) {
  // The 7 is the Retry-After value and the 2 is how many requests are limited: the raw call and
  // the first typed call use them up, and the third request is handled normally.
  fake_.rate_limit("POST", FakeQuarrytide::kUploadInit, 7, 2);
  // The client's error text is only "rate limited", so a raw call is needed to see the header.
  const RawReply limited = raw_call(client_->http_client(), Method::kPost, api("uploads/init"),
                                    token_, nlohmann::json{{"roomId", "room-1"}});
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.header("Retry-After"), "7");
  // An empty object is enough here because the scripted limit answers before the fields matter.
  EXPECT_EQ(client_->init_upload(nlohmann::json::object()).error().display(), "rate limited");
  EXPECT_EQ(init("after.bin", 10).file_size, "10");
}

}  // namespace
}  // namespace lanternwick::api
