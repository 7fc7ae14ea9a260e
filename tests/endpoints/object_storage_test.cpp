// The object-storage PUTs of ApiClient against a plain fake service.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/api/client.h"
#include "core/api/reply_mapping.h"
#include "tests/endpoints/test_bodies.h"
#include "tests/support/fake_service.h"
#include "tests/support/log_capture.h"

namespace lanternwick::api {
namespace {

using lanternwick::testing::FakeReply;
using lanternwick::testing::FakeRequest;
using lanternwick::testing::FakeService;
using lanternwick::testing::LogCapture;
using testing::FailingSource;
using testing::StringSource;

// The {key} segment matches the object name in signed_url(). The query is no part of the pattern;
// the service records it apart from the path.
constexpr std::string_view kPattern = "/bucket/{key}";

// The hook is replaced by one that returns nullopt, so the tests fix its answer themselves.
ApiClient make_client(std::string_view origin) {
  ApiClientOptions options;
  options.read_insecure_tls_variable = [] { return std::optional<std::string>(); };
  auto client = ApiClient::create(origin, std::move(options));
  EXPECT_TRUE(client.has_value()) << client.error().display();
  return std::move(*client);
}

// Header names are case-insensitive, so they are compared in lower case. The lambda takes unsigned
// char because std::tolower is undefined for negative values, which bytes above 127 become where
// char is signed.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// nullopt leaves the header out, while an empty string still adds an ETag header with an empty
// value; the ETag test needs both.
FakeReply with_etag(int status, std::optional<std::string> etag) {
  FakeReply reply = FakeReply::empty(status);
  if (etag) reply.headers.emplace_back("ETag", *etag);
  return reply;
}

// googletest builds a new fixture for each test, so scripted replies, recorded requests and
// breaker failures do not carry over to the next one. client_ is optional because it can be built
// only once service_ is running and has an origin.
class ObjectStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes googletest skip the test body, so the tests may dereference
    // client_ without checking it.
    ASSERT_TRUE(service_.running());
    client_.emplace(make_client(service_.origin()));
  }
  void TearDown() override { client_.reset(); }  // pooled connections first

  // The signature value is a marker: one test expects it to arrive unchanged in the query, another
  // searches error texts and logs for it.
  std::string signed_url() const { return service_.url("/bucket/obj?expires=99&signature=S3CR3T"); }

  FakeService service_;
  std::optional<ApiClient> client_;
};

TEST_F(ObjectStorageTest, PutSendsTheBodyWithOnlyContentTypeAndLength) {
  // Scripted replies are used up in order: the part upload gets the one with an ETag, the single
  // upload the one without.
  service_.script("PUT", kPattern, with_etag(200, "\"abc\""));
  service_.script("PUT", kPattern, with_etag(200, std::nullopt));

  auto etag = client_->put_part(signed_url(), "video/mp4", 11,
                                std::make_shared<StringSource>("hello world"));
  ASSERT_TRUE(etag.has_value()) << etag.error().display();
  EXPECT_EQ(*etag, "\"abc\"");
  ASSERT_TRUE(client_->put_single(signed_url(), "application/octet-stream", 3,
                                  std::make_shared<StringSource>("xyz")));

  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 2u);
  const struct {
    std::string type;
    std::string length;
    std::string body;
  } expected[] = {{"video/mp4", "11", "hello world"}, {"application/octet-stream", "3", "xyz"}};
  // What the transport itself always sends, and what the test service adds to its own records.
  const std::set<std::string> allowed = {"host",           "accept",      "content-type",
                                         "content-length", "remote_addr", "remote_port",
                                         "local_addr",     "local_port"};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const FakeRequest& request = requests[i];
    EXPECT_EQ(request.method, "PUT");
    EXPECT_EQ(request.path, "/bucket/obj");
    EXPECT_EQ(request.query, "expires=99&signature=S3CR3T");
    EXPECT_EQ(request.body, expected[i].body);
    EXPECT_EQ(request.header("Content-Type"), expected[i].type);
    // Counts the fields instead of looking one up, so a Content-Length sent twice fails even if
    // both values are right.
    int lengths = 0;
    for (const auto& [name, value] : request.headers) {
      EXPECT_TRUE(allowed.contains(lower(name))) << name << ": " << value;
      if (lower(name) == "content-length") {
        ++lengths;
        EXPECT_EQ(value, expected[i].length);
      }
    }
    EXPECT_EQ(lengths, 1);
  }
}

// put_part strips the blanks around the header value and keeps the rest, including quotes and a W/
// prefix: "v1" padded with spaces and a tab comes back as "v1", still quoted. A header that is
// absent, empty, blank or holds non-ASCII bytes counts as missing.
TEST_F(ObjectStorageTest, EtagIsTrimmedAndKeptAsSentOrRefused) {
  const struct {
    int status;
    std::optional<std::string> header;
    std::optional<std::string> etag;  // nullopt: "direct upload response missing ETag"
  } cases[] = {
      {200, " \t\"v1\"  ", "\"v1\""},    {200, "\"quoted\"", "\"quoted\""},
      {201, "W/\"weak\"", "W/\"weak\""}, {204, "bare", "bare"},
      {200, std::nullopt, std::nullopt}, {200, "", std::nullopt},
      {200, "   ", std::nullopt},        {200, "caf\xC3\xA9", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header.value_or("<none>"));
    service_.script("PUT", kPattern, with_etag(c.status, c.header));
    auto etag =
        client_->put_part(signed_url(), "video/mp4", 2, std::make_shared<StringSource>("ab"));
    if (c.etag) {
      ASSERT_TRUE(etag.has_value()) << etag.error().display();
      EXPECT_EQ(*etag, *c.etag);
    } else {
      // The status was 200 in these cases, yet the call is an error, because put_part has no
      // usable ETag to hand back.
      ASSERT_FALSE(etag.has_value());
      EXPECT_EQ(etag.error().kind(), ErrorKind::Network);
      EXPECT_EQ(etag.error().display(), "network error: direct upload response missing ETag");
    }
  }
  // A single PUT needs no ETag, and any 2xx will do.
  for (int status : {200, 201, 204}) {
    service_.script("PUT", kPattern, with_etag(status, std::nullopt));
    EXPECT_TRUE(
        client_->put_single(signed_url(), "video/mp4", 2, std::make_shared<StringSource>("ab")));
  }
}

// The message comes from the body if it holds usable text, then from the reason phrase, then from
// a fixed text: 599 has no standard phrase, so it gives "direct upload failed". In JSON a blank
// message gives way to the error member, hence "busy". The HTML page is not used: "Bad Gateway"
// with a capital G is the phrase for 502, not the page's own "Bad gateway".
TEST_F(ObjectStorageTest, FailingStatusCarriesTheReplysTextOrReasonPhrase) {
  const struct {
    FakeReply reply;
    std::uint16_t status;
    const char* message;
  } cases[] = {
      {FakeReply::empty(403), 403, "Forbidden"},
      {FakeReply::empty(599), 599, "direct upload failed"},
      {FakeReply::json(500, R"({"message":"  overloaded  "})"), 500, "overloaded"},
      {FakeReply::json(500, R"({"message":"  ","error":" busy "})"), 500, "busy"},
      {FakeReply::text(400, "\n  <?xml version=\"1.0\"?><Error><Code>BadDigest</Code></Error>\n"),
       400, "BadDigest"},
      {FakeReply::text(502, "<html><body>Bad gateway</body></html>"), 502, "Bad Gateway"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    for (bool part : {true, false}) {
      service_.script("PUT", kPattern, c.reply);
      auto body = std::make_shared<StringSource>("ab");
      // Each branch takes error() itself, so both sides of the conditional have one type even
      // where the success types differ. The copy outlives the temporary result.
      const auto error = part ? client_->put_part(signed_url(), "t/t", 2, body).error()
                              : client_->put_single(signed_url(), "t/t", 2, body).error();
      EXPECT_EQ(error.kind(), ErrorKind::Server);
      EXPECT_EQ(error.status(), c.status);
      EXPECT_EQ(error.message(), c.message);
    }
  }
}

// An object store's answer to a signature mismatch repeats the signed request: its access key id,
// its signature and the canonical request with the credential query parameters. None of that may
// reach the error text; its code and message do.
TEST_F(ObjectStorageTest, ASignatureMismatchDocumentGivesOnlyItsCodeAndMessage) {
  // The key id and the signature each occur twice, once in an element of their own and once inside
  // the canonical request's query, so leaving out only the elements named after them would not be
  // enough.
  const std::string document =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Error><Code>SignatureDoesNotMatch</Code>"
      "<Message>The request signature we calculated does not match the signature you provided. "
      "Check your key and signing method.</Message>"
      "<AWSAccessKeyId>AKIAEXAMPLEKEYID0000</AWSAccessKeyId>"
      "<StringToSign>AWS4-HMAC-SHA256\n20300101T000000Z\n20300101/auto/s3/aws4_request\n"
      "f00dfeed</StringToSign>"
      "<SignatureProvided>0bmcj3ylwc4gpyluncz</SignatureProvided>"
      "<CanonicalRequest>PUT\n/bucket/obj\nX-Amz-Algorithm=AWS4-HMAC-SHA256&amp;"
      "X-Amz-Credential=AKIAEXAMPLEKEYID0000%2F20300101%2Fauto%2Fs3%2Faws4_request&amp;"
      "X-Amz-Signature=0bmcj3ylwc4gpyluncz\nhost:storage.example.com\n\nhost\n"
      "UNSIGNED-PAYLOAD</CanonicalRequest>"
      "<RequestId>4442587FB7D0A2F9</RequestId></Error>";
  for (bool part : {true, false}) {
    SCOPED_TRACE(part);
    FakeReply reply = FakeReply::text(403, document);
    reply.content_type = "application/xml";
    service_.script("PUT", kPattern, reply);
    auto body = std::make_shared<StringSource>("ab");
    const auto error = part ? client_->put_part(signed_url(), "t/t", 2, body).error()
                            : client_->put_single(signed_url(), "t/t", 2, body).error();
    EXPECT_EQ(error.kind(), ErrorKind::Server);
    EXPECT_EQ(error.status(), 403);
    EXPECT_EQ(error.message(),
              "SignatureDoesNotMatch: The request signature we calculated does not match the "
              "signature you provided. Check your key and signing method.");
    // The message was compared exactly above; this loop checks display(), the text that also
    // carries the kind and status.
    for (const char* secret : {"X-Amz-Credential", "AKIAEXAMPLEKEYID0000", "0bmcj3ylwc4gpyluncz",
                               "CanonicalRequest", "UNSIGNED-PAYLOAD", "aws4_request"}) {
      EXPECT_EQ(error.display().find(secret), std::string::npos) << secret;
    }
  }
}

// Calls the extraction directly, without a service. Code and message are joined as "Code:
// Message", either stands alone when the other is empty, and an empty result means the body held
// no text to show.
TEST(ObjectStorageErrorText, KeepsOnlyTheCodeAndMessageOfADocument) {
  const std::string long_message(600, 'm');
  // Bytes 0 to 510 are plain, so the two bytes of é sit at 511 and 512. A cut at 512 would keep
  // only the first of them and leave invalid UTF-8, so the expected text ends after 511 bytes.
  const std::string accented = std::string(511, 'e') + "\xC3\xA9tail";  // é straddles byte 512
  const struct {
    std::string body;
    std::string text;
  } cases[] = {
      {"", ""},
      {"<Error><Code> NoSuchUpload </Code></Error>", "NoSuchUpload"},
      {"<Error><Message>\n  Slow down &amp; retry &lt;later&gt;\n</Message></Error>",
       "Slow down & retry <later>"},
      {"<Error><Code>AccessDenied</Code><Message></Message></Error>", "AccessDenied"},
      {"<s3:Error><Code xmlns=\"x\">Expired</Code><Message>Request has expired</Message></s3:Error>",
       "Expired: Request has expired"},
      // Another element whose name starts alike, an empty element, and markup inside are no text.
      {"<Error><CodeHint>x</CodeHint><Code/><Message><b>bold</b></Message></Error>", ""},
      {"<Error><Code>Unclosed", ""},
      {"<Error><Message>" + long_message + "</Message></Error>", std::string(512, 'm')},
      {"<Error><Message>" + accented + "</Message></Error>", std::string(511, 'e')},
      {"upstream connect error or disconnect/reset before headers", ""},
      // JSON error bodies keep their rule; one without those members gives nothing.
      {R"({"message":"  overloaded  "})", "overloaded"},
      {R"({"message":"","error":"busy"})", "busy"},
      {R"({"detail":"X-Amz-Credential=AKIA"})", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(object_storage_error_text(c.body), c.text) << c.body.substr(0, 80);
  }
}

// The cases cover a fragment, credentials in the URL, and plain HTTP to another host. Both PUT
// methods must refuse each with the same text.
TEST_F(ObjectStorageTest, RefusedUrlsSendNothingAndLeaveTheBodyUnread) {
  const struct {
    const char* url;
    const char* display;
  } cases[] = {
      {"https://storage.example.com/p?sig=1#part",
       "invalid input: Transfer URL cannot include a fragment"},
      {"https://user:pw@storage.example.com/p",
       "invalid input: Transfer URL must have a host and cannot include credentials"},
      {"http://storage.example.com/p",
       "invalid input: Transfer URLs require HTTPS outside this computer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // One body serves both calls, so the single check of its read count at the end covers both.
    auto body = std::make_shared<StringSource>("ab");
    auto etag = client_->put_part(c.url, "t/t", 2, body);
    ASSERT_FALSE(etag.has_value());
    EXPECT_EQ(etag.error().display(), c.display);
    auto single = client_->put_single(c.url, "t/t", 2, body);
    ASSERT_FALSE(single.has_value());
    EXPECT_EQ(single.error().display(), c.display);
    EXPECT_EQ(body->reads, 0);
  }
}

TEST_F(ObjectStorageTest, PutsPassAnOpenCircuitAndAreNotCounted) {
  for (int i = 0; i < 5; ++i) client_->breaker().record_circuit_failure();
  ASSERT_EQ(client_->breaker().circuit_state(), net::CircuitState::kOpen);
  // Taken after the circuit opened. The PUTs below end in a 503, a success and a refused
  // connection, and together they must leave the count as it is.
  const std::size_t failures = client_->breaker().failure_count();

  service_.script("PUT", kPattern, FakeReply::empty(503));
  service_.script("PUT", kPattern, with_etag(200, "\"e\""));
  EXPECT_EQ(client_->put_part(signed_url(), "t/t", 2, std::make_shared<StringSource>("ab"))
                .error()
                .status(),
            503);
  EXPECT_EQ(*client_->put_part(signed_url(), "t/t", 2, std::make_shared<StringSource>("ab")),
            "\"e\"");
  EXPECT_FALSE(client_->put_single(FakeService::refused_url("/p"), "t/t", 2,
                                   std::make_shared<StringSource>("ab")));
  // Two requests arrived although the circuit was open; the third PUT went to an address that
  // refuses connections.
  EXPECT_EQ(service_.request_count(), 2u);
  EXPECT_EQ(client_->breaker().failure_count(), failures);
  EXPECT_EQ(client_->breaker().circuit_state(), net::CircuitState::kOpen);
}

TEST_F(ObjectStorageTest, TransportFailuresNeverShowTheSignedUrl) {
  // Must exist before the first PUT, so that it can see what the calls log.
  LogCapture logs;
  const std::string refused = FakeService::refused_url("/bucket/obj?signature=S3CR3T");
  auto etag = client_->put_part(refused, "t/t", 2, std::make_shared<StringSource>("ab"));
  ASSERT_FALSE(etag.has_value());
  EXPECT_EQ(etag.error().display(), "network error: error sending request");

  // The body stream's own failure is a transport failure too.
  service_.route("PUT", kPattern, [](const FakeRequest&) { return with_etag(200, "\"e\""); });
  // The service would answer 200, so the failure has to come from the body. The source fails with
  // an Io error, but the caller sees Network.
  auto single = client_->put_single(signed_url(), "t/t", 2, std::make_shared<FailingSource>());
  ASSERT_FALSE(single.has_value());
  EXPECT_EQ(single.error().kind(), ErrorKind::Network);

  for (const CoreError& error : {etag.error(), single.error()}) {
    EXPECT_EQ(error.display().find("S3CR3T"), std::string::npos) << error.display();
    EXPECT_EQ(error.display().find("127.0.0.1"), std::string::npos) << error.display();
  }
  EXPECT_FALSE(logs.contains("S3CR3T"));
}

}  // namespace
}  // namespace lanternwick::api
