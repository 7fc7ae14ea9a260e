/*
 * Drives HttpClient over HTTP against a FakeService and checks both ends of an exchange: what the
 * client returns and what the service recorded. An exchange has two phases: send comes back once
 * the reply's head is in, then read_body passes the body to a sink piece by piece, and an error's
 * during_body tells which phase failed. A test scripts its replies before sending, because the
 * service answers by method and path. PatternSource and pattern produce the same bytes from
 * opposite ends, so large uploads can be compared exactly. Stalled replies hold an exchange open
 * while a timeout, stop token or wait tick ends it.
 */
#include "core/http/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_service.h"

namespace lanternwick::api {
namespace {

using lanternwick::testing::FakeReply;
using lanternwick::testing::FakeService;
using namespace std::chrono_literals;

HttpClient make_client(HttpClientConfig config = {}) {
  auto client = HttpClient::create(std::move(config));
  EXPECT_TRUE(client.has_value());
  return std::move(*client);
}

// Leaves the method untouched, since the tests rely on GET being the default. Callers overwrite
// method, body or timeout on the returned value before sending.
Request get(std::string url) {
  Request request;
  request.url = std::move(url);
  request.timeout = 20s;  // a safety net: a broken test fails instead of hanging
  return request;
}

// Gives the whole body or the error, never both: bytes received before a failure are dropped.
// Tests that count partial bytes therefore pass a sink of their own to read_body.
HttpResult<std::string> read_all(Response& response) {
  std::string body;
  // The sink's empty result means carry on; an error returned here would end the exchange.
  auto done = response.read_body([&](std::span<const char> chunk) -> Result<void> {
    body.append(chunk.data(), chunk.size());
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return body;
}

// Produces `size` bytes of a repeating pattern, in whatever pieces curl asks for.
class PatternSource : public BodySource {
 public:
  explicit PatternSource(std::size_t size) : size_(size) {}
  // Each byte depends on its position in the whole body, not in the buffer, so the piece size has
  // no effect on the content. With 10-byte buffers the second call starts at 'a' + 10, which is
  // 'k'. Once everything is produced n is 0, which marks the end.
  Result<std::size_t> read(std::span<char> buffer) override {
    const std::size_t n = std::min(buffer.size(), size_ - offset_);
    for (std::size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>('a' + (offset_ + i) % 26);
    offset_ += n;
    return n;
  }
  // Going back to offset 0 is enough to replay the body, because the bytes follow from the offset
  // alone.
  bool rewind() override {
    offset_ = 0;
    return true;
  }

 private:
  std::size_t size_;
  // Stays at or below size_, so the unsigned subtraction in read cannot wrap.
  std::size_t offset_ = 0;
};

// Must keep the same formula as PatternSource::read, as uploads from that source are compared with
// this text. The letters repeat every 26 bytes, so byte 26 is 'a' again.
std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

TEST(HttpClient, GetReturnsHeadAndBodyAndSendsOnlyTheDefaultHeaders) {
  FakeService service;
  FakeReply reply = FakeReply::json(200, R"({"ok":true})");
  reply.headers.emplace_back("X-Trace", "abc");
  service.script("GET", "/api/items", reply);
  HttpClient client = make_client();

  auto response = client.send(get(service.url("/api/items?page=2")));
  ASSERT_TRUE(response.has_value()) << response.error().description();
  EXPECT_EQ(response->status(), 200);
  // The reply spelled it X-Trace, so this also checks that header lookup ignores case.
  EXPECT_EQ(response->header("x-trace"), "abc");
  // The length of {"ok":true} is 11 bytes; it is known from the head, before the body is read.
  EXPECT_EQ(response->content_length(), 11u);
  EXPECT_EQ(read_all(*response).value(), R"({"ok":true})");
  EXPECT_TRUE(response->body_complete());

  const auto seen = service.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/api/items");
  EXPECT_EQ(seen[0].query, "page=2");
  // libcurl sends this Accept value by itself, and it sends no User-Agent unless one is set.
  EXPECT_EQ(seen[0].header("Accept"), "*/*");
  EXPECT_FALSE(seen[0].header("User-Agent").has_value());
}

TEST(HttpClient, RedirectsAreRepliesNotFollowed) {
  FakeService service;
  FakeReply moved = FakeReply::empty(302);
  moved.headers.emplace_back("Location", "/elsewhere");
  service.script("GET", "/old", moved);
  // The target really exists, so a client that followed the redirect would show up as status 200
  // and a second request.
  service.route("GET", "/elsewhere", [](const auto&) { return FakeReply::text(200, "no"); });
  HttpClient client = make_client();
  auto response = client.send(get(service.url("/old")));
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status(), 302);
  EXPECT_EQ(response->header("location"), "/elsewhere");
  EXPECT_EQ(service.request_count(), 1u);
}

// Left to itself, libcurl labels POST data as a form and may add Expect: 100-continue to larger
// uploads; both must be absent here. The five requests go out one after the other, so seen[0] to
// seen[4] match the order of the sends.
TEST(HttpClient, BodiesGoOutAsGivenWithoutFormTypeOrExpect) {
  FakeService service;
  for (const char* method : {"POST", "PUT", "PATCH", "DELETE"}) {
    service.route(method, "/echo", [](const auto&) { return FakeReply::empty(204); });
  }
  HttpClient client = make_client();

  Request post = get(service.url("/echo"));
  post.method = Method::kPost;
  post.body = std::string(R"({"a":1})");
  post.header("Content-Type", "application/json").header("Authorization", "Bearer t0k");
  ASSERT_TRUE(client.send(post).has_value());

  // A POST without a body must still declare a length of 0, and must not gain a content type.
  Request bare = get(service.url("/echo"));
  bare.method = Method::kPost;
  ASSERT_TRUE(client.send(bare).has_value());

  Request put = get(service.url("/echo"));
  put.method = Method::kPut;
  // The declared length has to equal what the source yields, here 3,145,735 bytes. It is sent as
  // Content-Length.
  put.body =
      StreamedBody{std::make_shared<PatternSource>(3 * 1024 * 1024 + 7), 3 * 1024 * 1024 + 7};
  put.header("Content-Type", "application/octet-stream");
  ASSERT_TRUE(client.send(put).has_value());

  Request chunked = get(service.url("/echo"));
  chunked.method = Method::kPatch;
  // With no length given, the body has to go out with chunked transfer encoding.
  chunked.body = StreamedBody{std::make_shared<PatternSource>(100'000), std::nullopt};
  ASSERT_TRUE(client.send(chunked).has_value());

  Request del = get(service.url("/echo"));
  del.method = Method::kDelete;
  ASSERT_TRUE(client.send(del).has_value());

  const auto seen = service.requests();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, R"({"a":1})");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer t0k");
  EXPECT_FALSE(seen[0].header("Expect").has_value());

  EXPECT_EQ(seen[1].header("content-length"), "0");
  EXPECT_FALSE(seen[1].header("content-type").has_value());

  EXPECT_EQ(seen[2].method, "PUT");
  EXPECT_EQ(seen[2].header("content-length"), std::to_string(3 * 1024 * 1024 + 7));
  EXPECT_EQ(seen[2].body, pattern(3 * 1024 * 1024 + 7));
  EXPECT_FALSE(seen[2].header("Expect").has_value());

  EXPECT_EQ(seen[3].method, "PATCH");
  EXPECT_EQ(seen[3].header("transfer-encoding"), "chunked");
  EXPECT_EQ(seen[3].body, pattern(100'000));

  EXPECT_EQ(seen[4].method, "DELETE");
  EXPECT_TRUE(seen[4].body.empty());
}

TEST(HttpClient, HeadReportsTheDeclaredLengthWithoutABody) {
  FakeService service;
  // Scripted under GET although the test sends HEAD: the service answers HEAD from the GET entry
  // and still records the method as HEAD.
  service.script("GET", "/health", FakeReply::text(200, std::string(1234, 'x')));
  HttpClient client = make_client();

  Request head = get(service.url("/health"));
  head.method = Method::kHead;
  auto response = client.send(head);
  ASSERT_TRUE(response.has_value()) << response.error().description();
  EXPECT_EQ(response->status(), 200);
  EXPECT_EQ(response->content_length(), 1234u);
  // Complete as soon as send returns, despite the 1234 declared bytes, because a reply to HEAD
  // carries no body. Reading it then succeeds with nothing instead of waiting for those bytes.
  EXPECT_TRUE(response->body_complete());
  EXPECT_EQ(read_all(*response).value(), "");
  EXPECT_EQ(service.requests().at(0).method, "HEAD");
}

TEST(HttpClient, HeadArrivesBeforeTheBodyIsRead) {
  FakeService service;
  FakeReply reply = FakeReply::text(200, pattern(2 * 1024 * 1024));
  reply.stall_after = 0;  // the head goes out, the body waits for release_stalled()
  service.script("GET", "/big", reply);
  HttpClient client = make_client();

  auto response = client.send(get(service.url("/big")));
  ASSERT_TRUE(response.has_value()) << response.error().description();
  EXPECT_EQ(response->status(), 200);
  EXPECT_EQ(response->content_length(), 2u * 1024 * 1024);
  // Shows that send returned on the head alone while the body was still held back.
  EXPECT_FALSE(response->body_complete());

  // Has to come before read_body, which would otherwise wait for the held bytes until the 20 s
  // timeout.
  service.release_stalled();
  std::size_t chunks = 0;
  std::string body;
  auto done = response->read_body([&](std::span<const char> chunk) -> Result<void> {
    ++chunks;
    body.append(chunk.data(), chunk.size());
    return {};
  });
  ASSERT_TRUE(done.has_value()) << done.error().description();
  EXPECT_EQ(body, pattern(2 * 1024 * 1024));
  // Only a lower bound, since the number of pieces depends on how the data arrives.
  EXPECT_GT(chunks, 0u);
  EXPECT_TRUE(response->body_complete());
  // A second read has nothing more to deliver.
  EXPECT_EQ(read_all(*response).value(), "");
}

TEST(HttpClient, FinishedExchangesReuseTheirConnection) {
  FakeService service;
  service.route("GET", "/n", [](const auto&) { return FakeReply::text(200, "n"); });
  HttpClient client = make_client();

  for (int i = 0; i < 3; ++i) {
    auto response = client.send(get(service.url("/n")));
    ASSERT_TRUE(response.has_value());
    // The body must be read to its end before the next send, as only a finished exchange gives its
    // connection back.
    ASSERT_EQ(read_all(*response).value(), "n");
  }
  EXPECT_EQ(client.idle_connections(), 1u);
  const auto seen = service.requests();
  ASSERT_EQ(seen.size(), 3u);
  // Equal client ports mean that the same TCP connection carried the requests.
  EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);
  EXPECT_EQ(seen[1].remote_port, seen[2].remote_port);

  // A reply abandoned before its body ends closes its connection instead of pooling it.
  FakeReply slow = FakeReply::text(200, "0123456789");
  slow.stall_after = 5;
  service.script("GET", "/slow", slow);
  {
    // Declared in an inner block so that it is destroyed with half of the ten bytes still
    // outstanding.
    auto response = client.send(get(service.url("/slow")));
    ASSERT_TRUE(response.has_value());
    // Zero because this exchange took the one pooled connection and still holds it.
    EXPECT_EQ(client.idle_connections(), 0u);
  }
  EXPECT_EQ(client.idle_connections(), 0u);
}

TEST(HttpClient, ConcurrentRequestsShareOneClient) {
  FakeService service;
  service.route("GET", "/item/{id}", [](const testing::FakeRequest& request) {
    return FakeReply::text(200, request.params.at("id"));
  });
  HttpClient client = make_client();

  constexpr int kThreads = 6;
  constexpr int kEach = 15;
  std::atomic<int> good{0};
  {
    // The block's end joins the threads, so the count is final when it is checked below.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          // Unique across threads, since i stays below 100: thread 2 uses 200 to 214. A reply
          // delivered to the wrong thread would therefore not match its id.
          const std::string id = std::to_string(t * 100 + i);
          auto response = client.send(get(service.url("/item/" + id)));
          if (response && response->status() == 200 && read_all(*response).value_or("") == id) {
            ++good;
          }
        }
      });
    }
  }
  EXPECT_EQ(good.load(), kThreads * kEach);
  // An upper bound only: a thread has one exchange open at a time, so at most six connections are
  // in use together, but fewer may do when the requests overlap less.
  EXPECT_LE(client.idle_connections(), static_cast<std::size_t>(kThreads));
}

// One way for an exchange to fail, with the phase, kind and text expected. The text follows the
// phase and not the kind: a timeout before the head and one in the body read differently.
struct FailureCase {
  const char* name;
  FakeReply reply;
  std::chrono::milliseconds timeout;
  bool fails_at_send;  // else at read_body
  HttpErrorKind kind;
  const char* description;
};

TEST(HttpClient, FailuresAreClassifiedByPhaseWithFixedTexts) {
  // Starts from a good 1000-byte reply and applies one fault, so cutting at 400 or stalling at 100
  // leaves part of the body unsent, and declaring 5000 leaves 4000 bytes that never come.
  auto with = [](auto change) {
    FakeReply reply = FakeReply::text(200, pattern(1000));
    change(reply);
    return reply;
  };
  const std::vector<FailureCase> cases = {
      {"slow head", with([](FakeReply& r) { r.delay = 3s; }), 150ms, true, HttpErrorKind::kTimeout,
       "error sending request"},
      {"cut mid-body", with([](FakeReply& r) { r.cut_after = 400; }), 20s, false,
       HttpErrorKind::kBody, "request or response body error"},
      {"declared but unsent", with([](FakeReply& r) { r.declared_length = 5000; }), 20s, false,
       HttpErrorKind::kBody, "request or response body error"},
      // The limit must leave room for the head to arrive on a loaded machine (sanitizer runs).
      {"stalled body", with([](FakeReply& r) { r.stall_after = 100; }), 4s, false,
       HttpErrorKind::kTimeout, "request or response body error"},
  };
  HttpClient client = make_client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service for each case, while the client is shared, so a failed exchange must not spoil
    // the next one.
    FakeService service;
    service.script("GET", "/x", c.reply);
    Request request = get(service.url("/x"));
    request.timeout = c.timeout;
    auto response = client.send(request);
    std::optional<HttpError> error;
    if (c.fails_at_send) {
      ASSERT_FALSE(response.has_value());
      error = response.error();
    } else {
      ASSERT_TRUE(response.has_value()) << response.error().description();
      auto body = read_all(*response);
      ASSERT_FALSE(body.has_value());
      error = body.error();
      EXPECT_TRUE(error->during_body());
    }
    EXPECT_EQ(error->kind(), c.kind);
    EXPECT_EQ(error->description(), c.description);
    // The kind is lost in this conversion: a cut body and a stalled one become equal core errors.
    EXPECT_EQ(error->to_core_error(), CoreError::network(c.description));
  }
}

TEST(HttpClient, RefusedConnectionIsAConnectFailure) {
  HttpClient client = make_client();
  // The query holds a token to show where the URL appears: not in the displayed error, only in
  // describe_with_url, which repeats the URL it is given in full.
  const std::string url = FakeService::refused_url("/api/x?token=secret");
  auto response = client.send(get(url));
  ASSERT_FALSE(response.has_value());
  EXPECT_TRUE(response.error().is_connect());
  EXPECT_FALSE(response.error().during_body());
  EXPECT_EQ(response.error().to_core_error().display(), "network error: error sending request");
  EXPECT_EQ(response.error().describe_with_url(url), "error sending request for url (" + url + ")");
}

TEST(HttpClient, RequestsThatCannotBeBuiltAreBuilderErrors) {
  FakeService service;
  HttpClient client = make_client();
  Request bad_header = get(service.url("/x"));
  // The line break would end this header and start a second one, so the value has to be refused.
  bad_header.header("X-Injected", "a\r\nHost: evil");
  Request head_with_body = get(service.url("/x"));
  head_with_body.method = Method::kHead;
  head_with_body.body = std::string("x");
  for (const Request& request : {get("not a url"), get("ftp://127.0.0.1/file"),
                                 get("file:///etc/passwd"), bad_header, head_with_body}) {
    SCOPED_TRACE(request.url);
    auto response = client.send(request);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind(), HttpErrorKind::kBuilder);
    EXPECT_EQ(response.error().description(), "builder error");
  }
  // Two of the requests point at this running service, so a count of zero shows they were refused
  // before anything was sent.
  EXPECT_EQ(service.request_count(), 0u);
}

TEST(HttpClient, SinkAndSourceErrorsComeBackAsTheirCause) {
  FakeService service;
  service.route("GET", "/down", [](const auto&) { return FakeReply::text(200, pattern(10'000)); });
  service.route("PUT", "/up", [](const auto&) { return FakeReply::empty(200); });
  HttpClient client = make_client();

  auto response = client.send(get(service.url("/down")));
  ASSERT_TRUE(response.has_value());
  // The sink fails on its first piece. Its own error must come back as the cause, so that a full
  // disk is not reported as a network failure.
  auto body = response->read_body(
      [](std::span<const char>) -> Result<void> { return fail(CoreError::disk_full("no space")); });
  ASSERT_FALSE(body.has_value());
  EXPECT_TRUE(body.error().is_body());
  EXPECT_EQ(body.error().to_core_error(), CoreError::disk_full("no space"));

  class FailingSource : public BodySource {
    Result<std::size_t> read(std::span<char>) override {
      return fail(CoreError::io("read failed"));
    }
  };
  Request put = get(service.url("/up"));
  put.method = Method::kPut;
  // The request body is uploaded during send, so the source's failure surfaces there and not in
  // read_body.
  put.body = StreamedBody{std::make_shared<FailingSource>(), 10};
  auto sent = client.send(put);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().to_core_error(), CoreError::io("read failed"));
}

TEST(HttpClient, StopAbortsAStalledRequestAtOnce) {
  FakeService service;
  FakeReply stalled = FakeReply::text(200, "late");
  stalled.stall = true;
  service.script("GET", "/stall", stalled);
  HttpClient client = make_client();

  std::stop_source stop;
  // Waits until the service has seen the request, so the stop lands while the client is waiting
  // for the head and not before it has sent anything.
  std::jthread canceller([&] {
    service.wait_for_requests(1);
    stop.request_stop();
  });
  Request request = get(service.url("/stall"));
  request.timeout = 60s;  // far beyond the test: only the stop can end it
  auto response = client.send(request, stop.get_token());
  ASSERT_FALSE(response.has_value());
  EXPECT_TRUE(response.error().is_cancelled());
  EXPECT_FALSE(response.error().during_body());

  // Stopped before it starts: nothing is sent.
  auto again = client.send(get(service.url("/stall")), stop.get_token());
  // The token stays stopped once a stop is requested, so the same one serves for this second send.
  // The request count of 1 below confirms that it never reached the service.
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().is_cancelled());
  EXPECT_EQ(service.request_count(), 1u);
}

TEST(HttpClient, StopAbortsABodyThatStalls) {
  FakeService service;
  FakeReply reply = FakeReply::text(200, pattern(100'000));
  reply.stall_after = 10'000;
  service.script("GET", "/part", reply);
  HttpClient client = make_client();

  std::stop_source stop;
  Request request = get(service.url("/part"));
  request.timeout = 60s;
  // The token given to send also governs the later read_body, which takes none here.
  auto response = client.send(request, stop.get_token());
  ASSERT_TRUE(response.has_value());
  std::atomic<std::size_t> received{0};
  std::jthread canceller;
  auto body = response->read_body([&](std::span<const char> chunk) -> Result<void> {
    // fetch_add returns the total before this piece, so the piece is added again to get the new
    // one: 8,000 before plus 2,000 now reaches 10,000. The joinable check keeps a later piece from
    // starting a second thread.
    if (received.fetch_add(chunk.size()) + chunk.size() >= 10'000 && !canceller.joinable()) {
      canceller = std::jthread([&] { stop.request_stop(); });
    }
    return {};
  });
  ASSERT_FALSE(body.has_value());
  EXPECT_TRUE(body.error().is_cancelled());
  EXPECT_TRUE(body.error().during_body());
  // The pieces that arrived before the stall all reached the sink, although the read ended in an
  // error.
  EXPECT_EQ(received.load(), 10'000u);
}

}  // namespace
}  // namespace lanternwick::api

namespace lanternwick::api {
namespace {

// The wait tick runs while nothing arrives, and its error ends the exchange as the error's cause.
TEST(HttpClientTick, RunsWhileTheHeadOrTheBodyIsQuietAndItsErrorEndsTheExchange) {
  FakeService service;
  ASSERT_TRUE(service.running());
  FakeReply stalled_head = FakeReply::text(200, "late");
  stalled_head.stall = true;
  service.script("GET", "/head", stalled_head);
  FakeReply stalled_body = FakeReply::text(200, std::string(1000, 'b'));
  stalled_body.stall_after = 10;
  service.script("GET", "/body", stalled_body);
  HttpClient client = make_client();

  int ticks = 0;
  // Succeeds on ticks 1 and 2 and fails on tick 3, so the exchange must survive two quiet
  // intervals before it ends.
  WaitTick give_up{5ms, [&]() -> Result<void> {
                     if (++ticks < 3) return {};
                     return fail(CoreError::network("given up"));
                   }};
  // The empty stop token leaves the tick as the only thing that can end this before the 20 s
  // timeout.
  auto head = client.send(get(service.url("/head")), {}, give_up);
  ASSERT_FALSE(head.has_value());
  // Exactly three: the tick is not called again after it has failed.
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(head.error().to_core_error().display(), "network error: given up");

  auto reply = client.send(get(service.url("/body")));
  // give_up counts through a reference to ticks, so it needs a reset before it is used again. The
  // send above had no tick, so only the body's quiet time is counted.
  ticks = 0;
  ASSERT_TRUE(reply.has_value());
  std::size_t received = 0;
  auto body = reply->read_body(
      [&](std::span<const char> chunk) -> Result<void> {
        received += chunk.size();
        return {};
      },
      give_up);
  ASSERT_FALSE(body.has_value());
  EXPECT_TRUE(body.error().during_body());
  EXPECT_EQ(body.error().to_core_error().display(), "network error: given up");
  // The ten bytes sent before the stall are still delivered, even though the tick ends the read.
  EXPECT_EQ(received, 10u);
  service.release_stalled();
}

}  // namespace
}  // namespace lanternwick::api
