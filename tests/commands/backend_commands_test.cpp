// The health and backend-settings commands through the command harness: the health reply passed
// on, and a change of server origin that ends everything of the old service first.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/state/backend_settings.h"
#include "core/state/records.h"
#include "tests/commands/session_test_support.h"

namespace lanternwick::testing {
namespace {

using state::PersistedTransferState;

// Runs the health and set_backend_settings commands against a fake HTTP service and checks the
// reply text and the state left behind. The settings tests share a fixture that seeds six
// transfers, a signed-in session, three secret entries and a launch claim, so what remains after a
// call shows how far the change of origin went. Most calls run to their reply one at a time. The
// last test starts two commands at once and uses the claim mutex to fix their order.
TEST(HealthCommandTest, AnswersTheFourKeysWhateverTheServiceSends) {
  CommandHarness harness;
  harness.state().api.store_account_session("account-token", "RT");
  EXPECT_EQ(harness.call("health").json,
            R"({"bunnyEnabled":false,"error":null,"now":"2030-01-01T00:00:00Z","ok":true})");
  // This reply lacks two of the four keys and has one too many: the missing ones come back as
  // null, and `extra` is dropped. A 200 with `ok` false is still a successful answer.
  harness.service().service().script("GET", FakeQuarrytide::kHealth,
                                     FakeReply::json(200, R"({"ok":false,"extra":1})"));
  EXPECT_EQ(harness.call("health").json,
            R"({"bunnyEnabled":null,"error":null,"now":null,"ok":false})");
  const auto sent = requests_to_path(harness, FakeQuarrytide::kHealth);
  ASSERT_EQ(sent.size(), 2u);
  // The session stored at the top has an access token, yet the health request goes out without it.
  EXPECT_FALSE(sent[0].header("Authorization").has_value());

  harness.service().service().script("GET", FakeQuarrytide::kHealth,
                                     FakeReply::json(500, R"({"error":"down"})"));
  // The error text joins the status with the `error` field of the body: 500 and "down" give
  // "server error 500: down".
  EXPECT_EQ(harness.call("health").error(), "server error 500: down");
}

TEST(HealthCommandTest, AnOpenCircuitAnswersWithoutARequest) {
  CommandHarness harness;
  // Five recorded failures open the breaker. They are recorded directly, not provoked by requests,
  // so the count of zero below speaks for the health call alone.
  for (int i = 0; i < 5; ++i) harness.state().api.breaker().record_circuit_failure();
  EXPECT_EQ(harness.call("health").error(), "circuit breaker open");
  EXPECT_EQ(harness.service().service().request_count(), 0u);
}

class BackendSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& store = *harness_.state().store;
    int n = 0;
    // The ids follow this order, t0 for queued up to t5 for cancelled, and the vectors compared
    // with states() rely on it.
    for (auto state : {PersistedTransferState::Queued, PersistedTransferState::Running,
                       PersistedTransferState::Paused, PersistedTransferState::Completed,
                       PersistedTransferState::Failed, PersistedTransferState::Cancelled}) {
      state::PersistedTransfer transfer;
      transfer.id = "t" + std::to_string(n++);
      transfer.room_id = "r1";
      transfer.file_name = "f.mov";
      transfer.local_path = (harness_.data_dir() / ("f" + transfer.id)).string();
      transfer.state = state;
      // A fatal failure in SetUp makes the framework skip the test body, so no test runs on a
      // half-filled store.
      ASSERT_TRUE(store.save_transfer(transfer));
    }
    harness_.state().api.store_account_session("account-token", "RT");
    harness_.state().auth.install_token_persistence();
    // The stored token differs from the "RT" held in memory, so reading "RT-stored" back shows
    // that the entry was left alone and not rewritten from the session.
    seed_entry(harness_, kRefreshEntry, "RT-stored");
    seed_entry(harness_, kRefreshOriginEntry, harness_.service().origin());
    seed_entry(harness_, kScopedEntry, "launch session");
    // The claim is written under the exclusive lock of its own mutex, which is held until SetUp
    // returns.
    std::unique_lock lock(harness_.state().current_claim->mutex);
    app::LanternwickClaim claim;
    claim.room_id = "r1";
    harness_.state().current_claim->claim = claim;
  }
  // Gives the states of t0 to t5 in order. A load that fails and a transfer that is not there both
  // become "?", so the result has six entries whatever happens.
  std::vector<std::string> states() {
    std::vector<std::string> out;
    for (int n = 0; n < 6; ++n) {
      auto loaded = harness_.state().store->load_transfer("t" + std::to_string(n));
      out.emplace_back(loaded && *loaded ? std::string(state::to_text((*loaded)->state)) : "?");
    }
    return out;
  }
  // A file that cannot be opened reads as an empty string, which is how the tests below recognise
  // that no settings were saved.
  std::string settings_file() {
    std::ifstream in(harness_.data_dir() / "backend-settings.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Returns the raw JSON of the reply, success or error, so an expected error text carries its own
  // quotation marks. The URL is put into the JSON unescaped and must hold no quote or backslash.
  std::string set(std::string_view url) {
    return harness_
        .call("set_backend_settings", R"({"input":{"serverUrl":")" + std::string(url) + "\"}}")
        .json;
  }

  CommandHarness harness_;
};

TEST_F(BackendSettingsTest, ANewOriginEndsEverythingOfTheOldService) {
  // The blanks around the URL and its final slash are gone from the answer and from what is saved.
  EXPECT_EQ(set(" https://other.example/ "),
            R"({"serverUrl":"https://other.example","defaultServerUrl":)"
            R"("https://app.quarrytide.example","isDefault":false})");
  // Completed is the one state that survives next to the already cancelled one: a failed transfer
  // is cancelled too, just like the queued, running and paused ones.
  EXPECT_EQ(states(), (std::vector<std::string>{"cancelled", "cancelled", "cancelled", "completed",
                                                "cancelled", "cancelled"}));
  EXPECT_TRUE(harness_.state().api.session().signed_out());
  EXPECT_FALSE(entry(harness_, kRefreshEntry));
  EXPECT_FALSE(entry(harness_, kRefreshOriginEntry));
  EXPECT_FALSE(entry(harness_, kScopedEntry));
  EXPECT_FALSE(current_claim(harness_));
  EXPECT_EQ(settings_file(), app::encode_backend_settings("https://other.example"));
  EXPECT_EQ(harness_.state().api.server_url(), "https://other.example");
  // The token hook is gone: an account session now writes nothing.
  const std::size_t writes = harness_.secrets().writes.size();
  harness_.state().api.store_account_session("a", "r");
  EXPECT_EQ(harness_.secrets().writes.size(), writes);
}

TEST_F(BackendSettingsTest, TheSameOriginWithASlashKeepsEverythingAndClosesTheCircuit) {
  // The breaker is opened first so that the closed state checked at the end can only come from
  // saving the settings, even though the origin stays the same.
  for (int i = 0; i < 5; ++i) harness_.state().api.breaker().record_circuit_failure();
  const std::string origin = harness_.service().origin();
  EXPECT_EQ(set(origin + "/"), R"({"serverUrl":")" + origin +
                                   R"(","defaultServerUrl":"https://app.quarrytide.example",)"
                                   R"("isDefault":false})");
  EXPECT_EQ(states(), (std::vector<std::string>{"queued", "running", "paused", "completed",
                                                "failed", "cancelled"}));
  EXPECT_EQ(held_token(harness_), "account-token");
  EXPECT_EQ(entry(harness_, kRefreshEntry), "RT-stored");
  EXPECT_TRUE(current_claim(harness_));
  EXPECT_EQ(settings_file(), app::encode_backend_settings(origin));
  EXPECT_EQ(harness_.state().api.breaker().circuit_state(), net::CircuitState::kClosed);
  // Saving the settings sends nothing to the server.
  EXPECT_EQ(harness_.service().service().request_count(), 0u);
}

TEST_F(BackendSettingsTest, TheDefaultOriginRemovesTheSavedOverride) {
  set("https://other.example");
  // The override must exist first, or its absence at the end would prove nothing about removal.
  ASSERT_EQ(settings_file(), app::encode_backend_settings("https://other.example"));
  EXPECT_EQ(set("https://app.quarrytide.example"),
            R"({"serverUrl":"https://app.quarrytide.example","defaultServerUrl":)"
            R"("https://app.quarrytide.example","isDefault":true})");
  EXPECT_EQ(harness_.state().api.server_url(), "https://app.quarrytide.example");
  EXPECT_FALSE(std::filesystem::exists(harness_.data_dir() / "backend-settings.json"));
}

TEST_F(BackendSettingsTest, ARefusedUrlChangesNothing) {
  // Blanks alone are trimmed to nothing, so they count as a missing URL and not as a malformed
  // one.
  EXPECT_EQ(set("   "), R"("Backend URL is required.")");
  EXPECT_EQ(set("http://example.com"), R"("Backend URL must use HTTPS outside this computer.")");
  // Both refusals come before any teardown: the first transfer is still queued, the session still
  // holds its token and no file was written.
  EXPECT_EQ(states()[0], "queued");
  EXPECT_EQ(held_token(harness_), "account-token");
  EXPECT_EQ(settings_file(), "");
}

TEST_F(BackendSettingsTest, AFailingStoreAnswersItsErrorAndKeepsTheOldOrigin) {
  const std::string origin = harness_.service().origin();
  harness_.secrets().broken = true;
  EXPECT_EQ(set("https://other.example"),
            R"("state error: security keychain delete failed: cannot start")");
  // The steps before the failing delete are not undone: transfers are cancelled and the session is
  // signed out. The claim, the server origin and the settings file come later in the sequence and
  // stay as they were.
  EXPECT_EQ(states(), (std::vector<std::string>{"cancelled", "cancelled", "cancelled", "completed",
                                                "cancelled", "cancelled"}));
  EXPECT_TRUE(harness_.state().api.session().signed_out());
  EXPECT_EQ(harness_.state().api.server_url(), origin);
  EXPECT_TRUE(current_claim(harness_));
  EXPECT_EQ(settings_file(), "");
}

// A sign-in that comes while the origin changes must wait for the new origin: landing between the
// sign-out and the new origin, it would keep the old server's tokens for the new one. The change
// is held right after its sign-out, where it clears the launch claim next.
TEST_F(BackendSettingsTest, ASignInDuringAnOriginChangeWaitsAndReachesTheNewServer) {
  using namespace std::chrono_literals;
  FakeQuarrytide next;
  const FakeReply session = FakeReply::json(
      200, R"({"accessToken":"AT-1","refreshToken":"RT-1","expiresAt":"x",)"
           R"("user":{"id":"u1","email":"e@x","role":"member"}})");
  // The old server can answer a login as well, so a sign-in sent there would get a valid session.
  // The empty request list checked below is what tells the two servers apart.
  harness_.service().service().script("POST", FakeQuarrytide::kLogin, session);
  FakeReply last = session;
  last.headers.emplace_back("Connection", "close");  // no idle connection outlives `next`
  next.service().script("POST", FakeQuarrytide::kLogin, last);

  std::future<CommandReply> change;
  // Both futures live outside the block because their results may be collected only after the
  // shared lock is gone: the change needs the claim mutex exclusively and cannot finish before
  // that.
  std::future<CommandReply> sign_in;
  {
    // A shared lock is enough to stop the change, which has to take this mutex exclusively to
    // clear the claim, while other readers can still get in.
    std::shared_lock claim(harness_.state().current_claim->mutex);
    change = harness_.start("set_backend_settings",
                            R"({"input":{"serverUrl":")" + next.origin() + "\"}}");
    while (entry(harness_, kScopedEntry)) std::this_thread::yield();  // signed out
    // Started only once the scoped entry has vanished, so the change is already under way and past
    // its sign-out when the sign-in arrives.
    sign_in = harness_.start("login", R"({"input":{"email":"e@x","password":"pw"}})");
    // The sign-in either waits for the change, or (wrongly) goes ahead and ends.
    while (harness_.state().auth.transition_lock().waiters() == 0 &&
           sign_in.wait_for(0s) != std::future_status::ready) {
      std::this_thread::yield();
    }
  }
  const CommandReply changed = change.get();
  EXPECT_NE(changed.json.find(next.origin()), std::string::npos) << changed.json;
  const CommandReply signed_in = sign_in.get();
  EXPECT_TRUE(signed_in.ok) << signed_in.json;
  EXPECT_TRUE(requests_to_path(harness_, FakeQuarrytide::kLogin).empty());
  EXPECT_EQ(next.service().requests().size(), 1u);
  EXPECT_EQ(harness_.state().api.server_url(), next.origin());
  // The refresh token is stored with the origin it belongs to, and that must be the new one.
  EXPECT_EQ(entry(harness_, kRefreshOriginEntry), next.origin());
}

}  // namespace
}  // namespace lanternwick::testing
