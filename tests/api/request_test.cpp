// The guarded request path against the fake service: the status and body table, body limits,
// what the breaker counts, and the control-plane send.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api/client.h"
#include "core/api/records/health.h"
#include "core/api/reply_mapping.h"
#include "tests/support/fake_service.h"
#include "tests/support/log_capture.h"

namespace lanternwick::api {
namespace {

using lanternwick::testing::FakeReply;
using lanternwick::testing::FakeService;
using lanternwick::testing::LogCapture;
using namespace std::chrono_literals;

// Drives an ApiClient against a scripted FakeService and checks the value, error, breaker count or
// log line that results. Two fixtures own such a pair: Requests passes ready-made requests to
// request_text, request_json and send_request, while Send gives send_json a method, a path, an
// optional body and a sign-in flag. A test scripts the fake's reply first, then sends, then
// compares. Steps within one test share the client and its breaker, so the failure count after a
// step depends on the steps before it.
constexpr std::size_t kMiB = 1024 * 1024;

// The TLS variable reader is replaced by one that yields nullopt, so the client is built alike on
// every machine. Timings left out keep the defaults of ApiClientTimings; the Send fixture passes a
// short control-plane limit instead.
ApiClient make_client(const std::string& origin, ApiClientTimings timings = {}) {
  ApiClientOptions options;
  options.read_insecure_tls_variable = [] { return std::nullopt; };
  options.timings = timings;
  auto client = ApiClient::create(origin, std::move(options));
  EXPECT_TRUE(client.has_value()) << client.error().display();
  return std::move(*client);
}

// googletest builds a new fixture object for each TEST_F, so scripts, request counts and breaker
// failures do not carry over from one test to the next.
class Requests : public ::testing::Test {
 protected:
  // The client is already built by its member initializer when this runs. A fatal failure here
  // makes googletest skip the test body, so no case runs against a service that did not start.
  void SetUp() override { ASSERT_TRUE(service_.running()); }

  // Sets the URL and leaves the method at its default, which has to be GET: the replies are
  // scripted under GET, and the breaker test looks for method=GET in the log. The default path
  // must stay equal to the one text_of scripts.
  Request get(std::string_view path = "/x") const {
    Request request;
    request.url = service_.url(path);
    return request;
  }
  // The text of one reply scripted for GET /x.
  Result<std::string> text_of(FakeReply reply) {
    // The script has to be in place before the request goes out, as the service answers while
    // request_text is still waiting.
    service_.script("GET", "/x", std::move(reply));
    return client_.request_text(get());
  }

  // Declared first, destroyed last: the client's pooled connections go before the service.
  FakeService service_;
  // The initializer calls service_.origin(), so service_ must also be constructed first; swapping
  // the two members would read an object that does not exist yet.
  ApiClient client_ = make_client(service_.origin());
};

// The rows pin which rule wins when several fit. A 401 keeps the server's text if it holds a
// credential phrase, otherwise it becomes "authentication required". 403 and 429 ignore a quota
// text, but on a 404 quota beats both "zezi not found" and the plain "not found". Without usable
// text the reason phrase stands in, and codes that have none, such as 419 and 599, read "request
// failed".
TEST_F(Requests, FailedRepliesMapByStatusAndText) {
  const struct {
    int status;
    std::string body;
    std::string display;
  } cases[] = {
      {401, R"({"error":"Invalid credentials"})", "server error 401: Invalid credentials"},
      {401, R"({"message":"Two-Factor Required for this account"})",
       "server error 401: Two-Factor Required for this account"},
      {401, R"({"message":"requires2FA"})", "server error 401: requires2FA"},
      {401, R"({"message":"token expired"})", "authentication required"},
      {401, "", "authentication required"},
      {403, R"({"message":"quota used up"})", "forbidden"},
      {404, R"({"message":"Zezi Not Found"})", "server error 404: Zezi Not Found"},
      {404, R"({"message":"zezi not found; quota"})", "quota exceeded: zezi not found; quota"},
      {404, R"({"message":"room not found"})", "not found"},
      {404, "", "not found"},
      {429, R"({"message":"quota"})", "rate limited"},
      {400, "Upload QUOTA reached", "quota exceeded: Upload QUOTA reached"},
      {413, R"({"message":"room quota exceeded"})", "quota exceeded: room quota exceeded"},
      {503, "", "server error 503: Service Unavailable"},
      {503, R"({"message":" down for maintenance "})", "server error 503: down for maintenance"},
      {500, "", "server error 500: Internal Server Error"},
      {419, "", "server error 419: request failed"},
      {599, "", "server error 599: request failed"},
      {302, "", "server error 302: Found"},
      // Which member gives the text.
      {400, R"({"message":"  ","error":" bad field "})", "server error 400: bad field"},
      {400, R"({"message":"","code":7})", R"(server error 400: {"message":"","code":7})"},
      {400, R"({"error":"   "})", "server error 400: Bad Request"},
      {400, R"({"message":5})", R"(server error 400: {"message":5})"},
      {400, R"(["message"])", R"(server error 400: ["message"])"},
      {400, " \n plain words \t", "server error 400: plain words"},
      {400, "bad \xff byte", "server error 400: bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since the assertions below are the same lines for the
    // whole table.
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    auto text = text_of(FakeReply::json(c.status, c.body));
    // Fatal, because error() on the next line may be read only from a failed result; a row that
    // succeeds therefore ends the test and leaves later rows unchecked.
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().display(), c.display);
  }
}

// request_json adds decoding to the path that text_of uses, so a 2xx reply can still end in an
// error if its body does not read as the record.
TEST_F(Requests, SuccessfulRepliesDecodeWithTheStrictReader) {
  service_.script("GET", "/x", FakeReply::json(200, R"({"ok":true,"now":"today"})"));
  auto health = client_.request_json<HealthResponse>(get());
  ASSERT_TRUE(health.has_value()) << health.error().display();
  EXPECT_TRUE(health->ok);
  EXPECT_EQ(health->now, "today");

  // Three ways to fail: nothing to read, a string where the flag needs a boolean, and extra text
  // after a complete object. The last shows that reading goes on to the end of the body.
  for (const char* body : {"", R"({"ok":"yes"})", R"({"ok":true} x)"}) {
    SCOPED_TRACE(body);
    service_.script("GET", "/x", FakeReply::json(200, body));
    auto failed = client_.request_json<HealthResponse>(get());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), ErrorKind::Network);
    // Checks just that a position is given, so the wording of the reading error can change without
    // breaking this test.
    EXPECT_NE(failed.error().message().find(" at line "), std::string::npos);
  }
  // No content-type check: a text/plain body that reads is a reply.
  service_.script("GET", "/x", FakeReply::text(201, R"({"ok":false})"));
  // The body leaves out "now" and the status is 201, so this also shows that the field may be
  // missing and that success is not tied to 200.
  EXPECT_TRUE(client_.request_json<HealthResponse>(get()).has_value());
}

// Successful bodies may hold 64 MiB and error bodies 1 MiB. Going over the first is an error of
// its own, while going over the second merely loses the server's text, so the status still reaches
// the caller.
TEST_F(Requests, BodyLimitsHoldBeforeAndWhileReading) {
  // The two quotes are part of the size: 67,108,862 letters plus 2 make exactly 67,108,864 bytes,
  // the largest body accepted. The space added further down makes it one byte too long while the
  // JSON stays valid.
  const std::string json_limit = "\"" + std::string(64 * kMiB - 2, 'a') + "\"";
  auto exact = text_of(FakeReply::json(200, json_limit));
  ASSERT_TRUE(exact.has_value()) << exact.error().display();
  EXPECT_EQ(exact->size(), 64 * kMiB);

  const CoreError too_large_json = CoreError::invalid_input("server JSON response exceeds 64 MiB");
  FakeReply over = FakeReply::json(200, json_limit + " ");
  over.chunked = true;  // no declared length: refused while reading
  EXPECT_EQ(text_of(over).error(), too_large_json);

  // A declared length above the limit is refused before the body is read: the fake sends only a
  // few bytes of it, which would otherwise fail as a cut body.
  FakeReply declared = FakeReply::json(200, "{}");
  declared.declared_length = 64 * kMiB + 1;
  EXPECT_EQ(text_of(declared).error(), too_large_json);

  // An error body over 1 MiB gives the reason phrase, whether declared or found while reading;
  // one of exactly 1 MiB is read.
  FakeReply error_declared = FakeReply::text(503, "maintenance");
  error_declared.declared_length = kMiB + 1;
  EXPECT_EQ(text_of(error_declared).error(), CoreError::server(503, "Service Unavailable"));
  FakeReply error_chunked = FakeReply::text(503, std::string(kMiB + 1, 'e'));
  error_chunked.chunked = true;
  EXPECT_EQ(text_of(error_chunked).error(), CoreError::server(503, "Service Unavailable"));
  auto error_exact = text_of(FakeReply::text(503, std::string(kMiB, 'e')));
  // The body is not JSON, so the whole text becomes the message, which shows that nothing was cut
  // off at the limit.
  EXPECT_EQ(error_exact.error(), CoreError::server(503, std::string(kMiB, 'e')));

  // read_body itself, on a raw reply.
  service_.script("GET", "/x", FakeReply::text(200, "12345"));
  // send_request hands back the reply with its body still unread, which lets the test choose a
  // limit of its own for read_body.
  auto reply = client_.send_request(get());
  ASSERT_TRUE(reply.has_value());
  // Five bytes against a limit of four. The message gives the limit in whole MiB, so 4 bytes
  // appear as 0.
  EXPECT_EQ(ApiClient::read_body(*reply, 4).error(),
            CoreError::invalid_input("server JSON response exceeds 0 MiB"));
}

// The count is followed through one sequence: 503 gives 1, 404 clears it to 0, the cut body leaves
// 0, the refused connection gives 1 and the unbuildable request leaves 1. Moving a step changes
// the numbers expected after it.
TEST_F(Requests, TheBreakerCountsServerErrorsAndTransportFailuresOnly) {
  // Must exist before the first request, or the lines searched for below would not be captured.
  LogCapture log;
  net::CircuitBreaker& breaker = client_.breaker();

  EXPECT_EQ(text_of(FakeReply::empty(503)).error(), CoreError::server(503, "Service Unavailable"));
  EXPECT_EQ(breaker.failure_count(), 1u);
  const auto server_errors = log.lines_with("api_request server error");
  ASSERT_EQ(server_errors.size(), 1u);
  EXPECT_NE(server_errors[0].find("api_request{method=GET} status=503"), std::string::npos);

  // A 4xx reply is a success for the breaker: it empties the failure list.
  EXPECT_EQ(text_of(FakeReply::empty(404)).error(), CoreError::not_found());
  EXPECT_EQ(breaker.failure_count(), 0u);

  // A body cut short after a 2xx head: a network error, nothing counted.
  FakeReply cut = FakeReply::json(200, R"({"ok":true})");
  // The body is 11 bytes long but 1000 are announced, so the client sees the reply end early after
  // it has already accepted the head.
  cut.declared_length = 1000;
  EXPECT_EQ(text_of(cut).error(), CoreError::network("request or response body error"));
  EXPECT_EQ(breaker.failure_count(), 0u);

  // A refused connection counts, and its warning names the control-plane URL.
  const std::string refused = FakeService::refused_url("/api/desktop-transfer/v1/rooms");
  Request request;
  // Points away from the fake service, yet the failure lands in the same count, because the
  // breaker belongs to the client and not to an address.
  request.url = refused;
  EXPECT_EQ(client_.request_text(request).error(), CoreError::network("error sending request"));
  EXPECT_EQ(breaker.failure_count(), 1u);
  const auto transport = log.lines_with("api_request transport error");
  ASSERT_EQ(transport.size(), 1u);
  // The full URL appears in the log line, while the error returned to the caller just says "error
  // sending request".
  EXPECT_NE(transport[0].find("error=error sending request for url (" + refused + ")"),
            std::string::npos);

  // A request that cannot be built is not the service's failure.
  Request broken = get();
  // A line break is not allowed inside a header value, so building fails before anything is sent.
  // The count staying at 1 shows that this neither adds a failure nor clears the earlier one.
  broken.header("X-Bad", "line\r\nbreak");
  EXPECT_EQ(client_.request_text(broken).error(), CoreError::network("builder error"));
  EXPECT_EQ(breaker.failure_count(), 1u);
}

TEST_F(Requests, AnOpenCircuitSendsNothing) {
  // Five recorded failures are enough to open the circuit, and recording them directly avoids five
  // real exchanges that would spoil the request count below.
  for (int i = 0; i < 5; ++i) client_.breaker().record_circuit_failure();
  EXPECT_EQ(client_.request_text(get()).error(), CoreError::circuit_open());
  EXPECT_EQ(client_.request_text(get()).error().display(), "circuit breaker open");
  EXPECT_EQ(service_.request_count(), 0u);
  // The plain send ignores the breaker.
  service_.script("GET", "/x", FakeReply::empty(204));
  auto plain = client_.send_request(get());
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->status(), 204);
}

// The phrases are found inside longer text, as the added "bad: ", "!" and "=true" show. They must
// be complete, though: "password" alone or "two factor required" without its hyphen does not
// match. The 401 rows of the status table show the same phrases keeping the server's text.
TEST(CredentialFailure, MatchesTheFivePhrasesInAnyCase) {
  for (const char* text : {"Password required", "INVALID PASSWORD!", "bad: invalid credentials",
                           "Two-Factor Required", "requires2FA=true"}) {
    EXPECT_TRUE(is_credential_failure(text)) << text;
  }
  for (const char* text : {"", "password", "two factor required", "expired token"}) {
    EXPECT_FALSE(is_credential_failure(text)) << text;
  }
}

// The control-plane send.
class Send : public ::testing::Test {
 protected:
  static constexpr std::string_view kRooms = "/api/desktop-transfer/v1/rooms";

  // Standing answers for both methods, so a test scripts a reply only where it needs another one;
  // the 401 and 503 tests rely on a scripted reply going ahead of the route.
  void SetUp() override {
    ASSERT_TRUE(service_.running());
    service_.route("GET", std::string(kRooms),
                   [](const auto&) { return FakeReply::json(200, R"({"ok":true})"); });
    service_.route("POST", std::string(kRooms),
                   [](const auto&) { return FakeReply::json(200, R"({"ok":true})"); });
  }

  Result<HealthResponse> send(Method method, std::optional<nlohmann::json> body,
                              bool auth_required) {
    // A body of nullopt means no body at all, which differs from an empty JSON object: that one is
    // sent as "{}".
    return client_.send_json<HealthResponse>(method, kRooms, std::move(body), auth_required);
  }

  FakeService service_;
  // Short enough for the time-out cases, long enough that a loaded machine still gets every
  // reply head (and so the breaker record) in time.
  ApiClient client_ =
      make_client(service_.origin(), ApiClientTimings{.control_plane_timeout = 2s});
};

TEST_F(Send, TheBearerTokenGoesOnlyWhereAskedFor) {
  // No session is set yet, so the call fails in the client, and the count of 0 proves that the
  // service was not asked.
  auto signed_out = send(Method::kGet, std::nullopt, true);
  EXPECT_EQ(signed_out.error().display(), "authentication required");
  EXPECT_EQ(service_.request_count(), 0u);

  client_.set_scoped_session("scoped-token");
  ASSERT_TRUE(send(Method::kGet, std::nullopt, true).has_value());
  ASSERT_TRUE(send(Method::kGet, std::nullopt, false).has_value());
  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer scoped-token");
  EXPECT_EQ(requests[1].header("Authorization"), std::nullopt);
  for (const auto& request : requests) {
    EXPECT_EQ(request.body, "");
    EXPECT_EQ(request.header("Content-Type"), std::nullopt);
  }
}

TEST_F(Send, BodiesAreCompactWithSortedKeys) {
  ASSERT_TRUE(send(Method::kPost, nlohmann::json::object(), false).has_value());
  // Keys go in as zeta, alpha, Beta and come out as Beta, alpha, zeta: the order is by byte value,
  // which puts capitals before small letters.
  nlohmann::json body;
  body["zeta"] = 1;
  // nlohmann::json reads a braced list of pairs that start with a string as an object, while the
  // list on the next line, which has no such pairs, becomes an array.
  body["alpha"] = {{"d", nullptr}, {"c", "x y"}};
  body["Beta"] = {true, 2.5};
  ASSERT_TRUE(send(Method::kPost, body, false).has_value());
  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, "{}");
  EXPECT_EQ(requests[1].body, R"({"Beta":[true,2.5],"alpha":{"c":"x y","d":null},"zeta":1})");
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
  }
}

TEST_F(Send, A401IsOneRequestAndItsMappedError) {
  client_.set_scoped_session("scoped-token");
  service_.script("GET", std::string(kRooms), FakeReply::json(401, R"({"message":"expired"})"));
  EXPECT_EQ(send(Method::kGet, std::nullopt, true).error(), CoreError::unauthorized());
  // One request in the service's list means the 401 was neither retried nor followed by another
  // call.
  EXPECT_EQ(service_.request_count(), 1u);
}

// Each of the three calls waits out the 2 s limit of the fixture, so this test takes about six
// seconds.
TEST_F(Send, TheControlPlaneLimitCoversHeadAndBodyAndCountsNothing) {
  LogCapture log;
  const CoreError timed_out = CoreError::network("control-plane request timed out");

  FakeReply silent = FakeReply::json(200, R"({"ok":true})");
  silent.stall = true;
  service_.script("GET", std::string(kRooms), silent);
  auto no_head = send(Method::kGet, std::nullopt, false);
  EXPECT_EQ(no_head.error(), timed_out);
  EXPECT_EQ(no_head.error().display(), "network error: control-plane request timed out");

  FakeReply slow_body = FakeReply::json(200, R"({"ok":true})");
  slow_body.stall_after = 3;
  service_.script("GET", std::string(kRooms), slow_body);
  EXPECT_EQ(send(Method::kGet, std::nullopt, false).error(), timed_out);

  // Time runs out while the error text is being read, so the caller gets the time-out and not the
  // 503 mapping. This case has to come last: a 200 head after it would empty the failure count.
  FakeReply slow_error = FakeReply::json(503, R"({"message":"busy"})");
  slow_error.stall_after = 3;
  service_.script("GET", std::string(kRooms), slow_error);
  EXPECT_EQ(send(Method::kGet, std::nullopt, false).error(), timed_out);

  // The 503 head was counted when it arrived; the abandoned exchanges add nothing.
  EXPECT_EQ(client_.breaker().failure_count(), 1u);
  EXPECT_TRUE(log.lines_with("api_request transport error").empty());
  service_.release_stalled();
}

TEST_F(Send, AJoinFailureSendsNothing) {
  // The path is a full URL with an unclosed bracket, so it cannot be joined to the origin. The
  // error is InvalidInput and not Network, which tells a bad argument from a failed exchange.
  auto bad = client_.send_json<HealthResponse>(Method::kGet, "http://[::1", std::nullopt, false);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(service_.request_count(), 0u);
}

TEST_F(Send, SpansCarryTheCallButNeverTheToken) {
  LogCapture log;
  // The call below asks for sign-in, so the token really is part of the request when the log lines
  // are written; otherwise its absence would prove nothing.
  client_.set_scoped_session("secret-scoped-token");
  service_.script("GET", std::string(kRooms), FakeReply::json(503, R"({"message":"busy"})"));
  EXPECT_EQ(send(Method::kGet, std::nullopt, true).error(), CoreError::server(503, "busy"));
  const auto lines = log.lines_with("api_request server error");
  ASSERT_EQ(lines.size(), 1u);
  // The outer span comes from send_json and the inner one from the guarded request, so one warning
  // shows both the path and the status.
  EXPECT_NE(
      lines[0].find("request_json{method=GET auth_required=true "
                    "path=/api/desktop-transfer/v1/rooms} api_request{method=GET} status=503"),
      std::string::npos)
      << lines[0];
  EXPECT_FALSE(log.contains("secret-scoped-token"));
}

}  // namespace
}  // namespace lanternwick::api
