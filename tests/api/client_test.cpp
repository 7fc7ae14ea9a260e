/*
 * Checks which origins ApiClient accepts, how replaced settings reach its copies, and when a
 * self-signed certificate is let through. variable() supplies the insecure-TLS setting and can
 * count how often it is read, so the tests do not depend on the environment of the process. make()
 * builds a client from it, and the InsecureTls fixture adds TLS servers that real requests are
 * sent to.
 */
#include "core/api/client.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/support/fake_service.h"

namespace lanternwick::api {
namespace {

using lanternwick::testing::FakeReply;
using lanternwick::testing::FakeService;
using namespace std::chrono_literals;

// The insecure-TLS variable as the client will read it; nullptr: unset.
ApiClientOptions variable(const char* value, int* reads = nullptr) {
  ApiClientOptions options;
  // The value and the counter are captured as bare pointers, so both must outlive every use of the
  // options. An unset variable counts as a read too.
  options.read_insecure_tls_variable = [value, reads]() -> std::optional<std::string> {
    if (reads != nullptr) ++*reads;
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  return options;
}

ApiClient make(std::string_view origin, ApiClientOptions options = variable(nullptr)) {
  auto client = ApiClient::create(origin, std::move(options));
  EXPECT_TRUE(client.has_value()) << client.error().display();
  return std::move(*client);
}

TEST(ApiClient, ServerUrlIsTheOriginWithoutSlash) {
  const struct {
    const char* input;
    const char* origin;
  } cases[] = {
      {"https://media.example.com", "https://media.example.com"},
      {"https://media.example.com/", "https://media.example.com"},
      {"https://media.example.com:443/", "https://media.example.com"},
      {"https://media.example.com:8443", "https://media.example.com:8443"},
      {"HTTPS://MEDIA.Example.COM/", "https://media.example.com"},
      {"http://localhost:8080", "http://localhost:8080"},
      {"http://127.1:8080/", "http://127.0.0.1:8080"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(make(c.input).server_url(), c.origin);
  }
}

// "localhost:8080" does parse, with "localhost" as its scheme, so it fails the scheme check.
// "media.example.com" has no scheme at all and already fails in the parser.
TEST(ApiClient, ConstructionFailsWithTheValidationError) {
  const struct {
    const char* input;
    const char* display;
  } cases[] = {
      {"http://192.168.1.10/", "invalid input: Server URLs require HTTPS outside this computer"},
      {"localhost:8080", "invalid input: unsupported server scheme 'localhost'"},
      {"media.example.com", "invalid input: relative URL without a base"},
      {"https://media.example.com/api", "invalid input: Server URL must be a root origin"},
      {"https://user@media.example.com/", "invalid input: Server URL cannot include credentials"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    int reads = 0;
    auto client = ApiClient::create(c.input, variable("1", &reads));
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error().display(), c.display);
    EXPECT_EQ(reads, 0);  // validation comes first
  }
}

TEST(ApiClient, UrlFollowsReplacedSettings) {
  ApiClient client = make("https://one.example.com/");
  EXPECT_EQ(client.url("/api/desktop-transfer/v1/rooms?limit=5")->href(),
            "https://one.example.com/api/desktop-transfer/v1/rooms?limit=5");

  // Taken before the replacement and expected to see it: copies share their settings instead of
  // holding a snapshot.
  ApiClient copy = client;
  ASSERT_TRUE(client.replace_settings("https://two.example.com:8443").has_value());
  EXPECT_EQ(copy.server_url(), "https://two.example.com:8443");
  EXPECT_EQ(copy.url("/api/desktop-transfer/v1/rooms")->href(),
            "https://two.example.com:8443/api/desktop-transfer/v1/rooms");

  // An empty fragment is enough for a refusal, although the rest is a root origin. The failed call
  // must leave the previous origin in force, port 8443 included.
  auto refused = client.replace_settings("https://two.example.com/#");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), CoreError::invalid_input("Server URL must be a root origin"));
  EXPECT_EQ(client.server_url(), "https://two.example.com:8443");
  EXPECT_EQ(client.settings().server_url().href(), "https://two.example.com:8443/");
}

TEST(ApiClient, CopiesShareTheBreakerState) {
  ApiClient client = make("https://one.example.com/");
  ApiClient copy = client;
  // Failures are recorded through the copy and read through the first client; five of them open
  // the circuit.
  for (int i = 0; i < 5; ++i) copy.breaker().record_circuit_failure();
  EXPECT_EQ(client.breaker().circuit_state(), net::CircuitState::kOpen);
  EXPECT_EQ(client.breaker().config().open_cooldown, 60s);
}

TEST(ApiClient, SettingsAreSafeToReadWhileReplaced) {
  ApiClient client = make("https://one.example.com/");
  // One thread switches between two origins while two others read. A reader must see one of the
  // origins whole, never a mixture. The jthread destructors join, so the test does not end before
  // the loops do.
  std::vector<std::jthread> threads;
  threads.emplace_back([client]() mutable {
    for (int i = 0; i < 300; ++i) {
      (void)client.replace_settings(i % 2 ? "https://one.example.com" : "https://two.example.com");
    }
  });
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([client] {
      for (int i = 0; i < 300; ++i) {
        const std::string origin = client.server_url();
        EXPECT_TRUE(origin == "https://one.example.com" || origin == "https://two.example.com");
      }
    });
  }
}

// The insecure-TLS variable: read once per construction; only a local https origin with the
// variable on lets a self-signed certificate of this computer through, and never one elsewhere.
class InsecureTls : public ::testing::Test {
 protected:
  void SetUp() override {
    local_.route("GET", "/x", [](const auto&) { return FakeReply::text(200, "ok"); });
    if (remote_.running()) {
      remote_.route("GET", "/bucket/key", [](const auto&) { return FakeReply::text(200, "ok"); });
    }
  }
  static bool accepted(const ApiClient& client, const std::string& url) {
    Request request;
    request.url = url;
    request.timeout = 20s;
    auto reply = client.http_client().send(request);
    if (!reply) {
      // A refused certificate has to appear as a connect error. Another kind of failure, such as a
      // timeout, fails the test and does not pass for a refusal.
      EXPECT_TRUE(reply.error().is_connect()) << reply.error().description();
    }
    return reply.has_value() && reply->status() == 200;
  }
  std::string local_url() const { return local_.origin_as("localhost") + "/x"; }
  std::string local_origin() const { return local_.origin_as("localhost") + "/"; }

  FakeService local_{FakeService::Options{.tls = true}};
  FakeService remote_{FakeService::Options{.tls = true, .host = "127.0.0.2"}};
};

TEST_F(InsecureTls, LocalHttpsOriginWithTheVariableAcceptsOnlyLocalCertificates) {
  int reads = 0;
  ApiClient client = make(local_origin(), variable("YES", &reads));
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(accepted(client, local_url()));
  EXPECT_TRUE(accepted(client, local_.url("/x")));  // 127.0.0.1 is this computer too
  if (remote_.running()) {
    // The exception goes by the host of each request: the same client that accepts the local
    // certificate refuses this one.
    EXPECT_FALSE(accepted(client, remote_.url("/bucket/key")));
  }
  // The decision is fixed: a later origin does not change it.
  ASSERT_TRUE(client.replace_settings("https://media.example.com").has_value());
  EXPECT_TRUE(accepted(client, local_url()));
  EXPECT_EQ(reads, 1);
}

TEST_F(InsecureTls, TheVariableChangesNothingElsewhere) {
  // Near misses: "on" and "01" do not switch the variable on, and the space in " true" is not
  // trimmed away.
  for (const char* value : {"no", "on", " true", "01"}) {
    SCOPED_TRACE(value);
    EXPECT_FALSE(accepted(make(local_origin(), variable(value)), local_url()));
  }
  EXPECT_FALSE(accepted(make(local_origin(), variable(nullptr)), local_url()));
  // A plain-http local origin, or a remote https origin: verification stays on everywhere.
  const std::string http_origin = "http://localhost:" + std::to_string(local_.port());
  // From here the variable is on, so the refusal comes from the origin the client was created
  // with.
  EXPECT_FALSE(accepted(make(http_origin, variable("true")), local_url()));
  EXPECT_FALSE(accepted(make("https://media.example.com", variable("true")), local_url()));

  // The reverse of the replacement in the test above: a client created with an http origin stays
  // strict after moving to the local https one, because the choice was made at construction.
  ApiClient verified = make(http_origin, variable("true"));
  ASSERT_TRUE(verified.replace_settings(local_origin()).has_value());
  EXPECT_FALSE(accepted(verified, local_url()));
}

}  // namespace
}  // namespace lanternwick::api
