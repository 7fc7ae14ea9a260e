// build_app_state over a real state database and the fake service.

#include "app/state/app_state.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "app/state/backend_settings.h"
#include "core/auth/secret_tool_secret_store.h"
#include "core/state/sqlite_store.h"
#include "tests/support/fake_quarrytide.h"
#include "tests/support/interrupted_transfers.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace lanternwick::app {
namespace {

class MemorySecrets final : public auth::SecretStore {
 public:
  Result<std::optional<std::string>> get(std::string_view key) const override {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::string(key));
    if (it == values_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Result<void> set(std::string_view key, std::string_view value) const override {
    std::lock_guard lock(mutex_);
    values_[std::string(key)] = std::string(value);
    return {};
  }
  Result<void> remove(std::string_view key) const override {
    std::lock_guard lock(mutex_);
    values_.erase(std::string(key));
    return {};
  }

 private:
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::string> values_;
};

class BuildAppState : public ::testing::Test {
 protected:
  AppStateSources sources() {
    AppStateSources s;
    s.data_dir = dir_.path();
    s.env = fixed_environment({{"VAZUZOZOZE_ZADA_SERVER_URL", fake_.origin()}});
    s.secret_store = secrets_;
    s.clock = clock_;
    return s;
  }

  lanternwick::testing::TempDir dir_;
  lanternwick::testing::FakeQuarrytide fake_;
  std::shared_ptr<MemorySecrets> secrets_ = std::make_shared<MemorySecrets>();
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(
      FakeClock::WallTime{std::chrono::sys_days{std::chrono::year{2031} / 5 / 6}});
};

TEST_F(BuildAppState, AWorkingStateOnTheResolvedOrigin) {
  auto state = build_app_state(sources());
  ASSERT_TRUE(state.has_value()) << state.error();

  EXPECT_EQ(state->api.server_url(), fake_.origin());
  auto health = state->api.health();
  ASSERT_TRUE(health.has_value()) << health.error().display();
  EXPECT_TRUE(health->ok);

  EXPECT_TRUE(std::filesystem::exists(dir_ / "state.db"));
  EXPECT_EQ(&state->transfers.store(), state->store.get());
  EXPECT_EQ(state->transfers.download_tuning(), app_download_tuning());
  EXPECT_EQ(app_download_tuning().max_concurrent_downloads, 5u);
  EXPECT_EQ(app_download_tuning().range_workers, 24u);
  EXPECT_EQ(app_download_tuning().range_chunk_size, 32u * 1024 * 1024);
  EXPECT_EQ(net::network_state(state->network), net::NetworkState::kOnline);
  EXPECT_EQ(state->auth.secret_store(), secrets_);
  EXPECT_FALSE(state->current_claim->claim.has_value());
  auto status = state->transfers.queue_status();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->transfers.empty());
  state->transfers.shutdown();
}

TEST_F(BuildAppState, TheDefaultSecretStoreIsTheDesktopsUnderTheAppsService) {
  auto s = sources();
  s.secret_store = nullptr;
  auto state = build_app_state(std::move(s));
  ASSERT_TRUE(state.has_value()) << state.error();
  auto* store = dynamic_cast<auth::SecretToolSecretStore*>(state->auth.secret_store().get());
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->service(), "da.vaviziduzi.duze");
  state->transfers.shutdown();
}

TEST_F(BuildAppState, RecoversWhatThePreviousRunLeftUnfinished) {
  lanternwick::testing::InterruptedMix mix;
  state::PersistedTransfer completed;
  {
    auto store = state::SqliteTransferStore::open(dir_ / "state.db");
    ASSERT_TRUE(store.has_value());
    mix = lanternwick::testing::seed_interrupted_mix(**store);
    completed = *(*store)->load_transfer(mix.completed).value();
  }

  ASSERT_EQ(kRestartText.size(), 65u);
  lanternwick::testing::LogCapture log;
  const std::string warning =
      "vazuzozoze_zada: marked interrupted transfers as retryable after restart interrupted=3";
  {
    auto state = build_app_state(sources());
    ASSERT_TRUE(state.has_value()) << state.error();
    auto& store = *state->store;
    const std::pair<std::string, std::uint32_t> marked[] = {
        {mix.queued, 1}, {mix.running, 1}, {mix.paused, 2}};
    for (const auto& [id, attempt] : marked) {
      SCOPED_TRACE(id);
      auto row = store.load_transfer(id).value().value();
      EXPECT_EQ(row.state, state::PersistedTransferState::Failed);
      EXPECT_EQ(row.error, std::string(kRestartText));
      EXPECT_EQ(row.updated_at, "2031-05-06T00:00:00+00:00");
      auto errors = store.errors_for_transfer(id).value();
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].attempt, attempt);
      EXPECT_EQ(errors[0].error_kind, "interrupted");
      EXPECT_EQ(errors[0].message, kRestartText);
      auto events = store.events_for_transfer(id).value();
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].event_type, state::TransferEventType::Failed);
    }
    EXPECT_EQ(store.load_transfer(mix.completed).value().value(), completed);
    EXPECT_EQ(log.lines_with(warning).size(), 1u);
    state->transfers.shutdown();
  }

  // The next start finds nothing to mark.
  auto again = build_app_state(sources());
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(log.lines_with("marked interrupted transfers").size(), 1u);
  EXPECT_EQ(again->store->errors_for_transfer(mix.queued).value().size(), 1u);
  again->transfers.shutdown();
}

TEST_F(BuildAppState, ACorruptDatabaseStopsWithItsErrorText) {
  {
    std::ofstream out(dir_ / "state.db", std::ios::binary);
    out << std::string(4096, 'x');
  }
  auto state = build_app_state(sources());
  ASSERT_FALSE(state.has_value());
  EXPECT_TRUE(state.error().starts_with("state error: sqlite")) << state.error();
  EXPECT_NE(state.error().find("not a database"), std::string::npos) << state.error();
}

TEST_F(BuildAppState, WithNoOtherSourceTheBuiltInOriginIsUsed) {
  auto s = sources();
  s.env = fixed_environment({});
  auto state = build_app_state(std::move(s));
  ASSERT_TRUE(state.has_value()) << state.error();
  EXPECT_EQ(state->api.server_url(), kDefaultServerOrigin);
  state->transfers.shutdown();
}

}  // namespace
}  // namespace lanternwick::app
