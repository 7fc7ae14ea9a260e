// Settings normalisation, the order update_settings applies them in, and the bandwidth accessors.

#include <gtest/gtest.h>

#include <optional>

#include "core/transfer/queue/transfer_settings.h"
#include "tests/transfer/manager_fixture.h"

namespace lanternwick::transfer::testing {
namespace {

// Requested settings go in through update_settings or set_bandwidth_limit and must come out
// normalised in several places at once: the returned value, settings(), the limits of the two
// gates and the bandwidth accessors. The manager comes from the fixture, and a test that needs
// another download tuning builds a new one. The last test leaves the settings values aside and
// looks at the limiters, whose pacing state a change of limit has to reset.
class TransferSettingsTest : public ManagerTest {};

TEST_F(TransferSettingsTest, RequestedValuesAreNormalisedAndReachTheGates) {
  struct Case {
    std::uint32_t downloads, uploads;
    std::optional<std::uint64_t> down_bps, up_bps;
    std::uint32_t want_downloads, want_uploads;
    std::optional<std::uint64_t> want_down_bps, want_up_bps;
  };
  // Each row gives the requested downloads, uploads and two limits, then the four wanted values.
  // Uploads of 10 and of 0 both end as 3, downloads of 0 take the default 5 and 100 is cut to 64.
  // A limit of 0 means no limit, and the row with 65536 and 0 shows that each direction is
  // normalised by itself.
  const Case cases[] = {
      {5, 10, {}, {}, 5, 3, {}, {}},     {5, 0, {}, {}, 5, 3, {}, {}},
      {5, 2, {}, {}, 5, 2, {}, {}},      {5, 1, {}, {}, 5, 1, {}, {}},
      {5, 3, {}, {}, 5, 3, {}, {}},      {0, 3, {}, {}, 5, 3, {}, {}},
      {100, 3, {}, {}, 64, 3, {}, {}},   {64, 3, {}, {}, 64, 3, {}, {}},
      {1, 3, {}, {}, 1, 3, {}, {}},      {5, 3, 0, 0, 5, 3, {}, {}},
      {5, 3, 65536, 0, 5, 3, 65536, {}}, {5, 3, 1, 2, 5, 3, 1, 2},
  };
  for (const auto& c : cases) {
    const TransferSettings requested{c.downloads, c.uploads, c.down_bps, c.up_bps};
    const TransferSettings want{c.want_downloads, c.want_uploads, c.want_down_bps, c.want_up_bps};
    EXPECT_EQ(manager_->update_settings(requested), want)
        << c.downloads << "/" << c.uploads << " " << c.down_bps.value_or(0) << "/"
        << c.up_bps.value_or(0);
    EXPECT_EQ(manager_->settings(), want);
    EXPECT_EQ(manager_->download_gate().limit(), c.want_downloads);
    EXPECT_EQ(manager_->upload_gate().limit(), c.want_uploads);
  }
}

TEST_F(TransferSettingsTest, DefaultsFollowTheDownloadTuning) {
  EXPECT_EQ(manager_->settings(), (TransferSettings{5, 3, std::nullopt, std::nullopt}));
  // A tuning of 0 is raised to 1 and 500 is cut to 64, so the default obeys the same bounds as a
  // request.
  for (auto [tuned, want] : {std::pair{0u, 1u}, {8u, 8u}, {500u, 64u}}) {
    make_manager(fast_timings(), DownloadTuning{.max_concurrent_downloads = tuned});
    EXPECT_EQ(manager_->settings().max_concurrent_downloads, want) << tuned;
    EXPECT_EQ(manager_->download_gate().limit(), want) << tuned;
    EXPECT_EQ(manager_->upload_gate().limit(), 3u);
    // A requested 0 gives the tuning's value back.
    EXPECT_EQ(manager_->update_settings({0, 3, {}, {}}).max_concurrent_downloads, want) << tuned;
  }
}

TEST_F(TransferSettingsTest, TheGlobalLimitIsPresentOnlyWhenBothDirectionsAgree) {
  EXPECT_EQ(manager_->bandwidth_limit(), std::nullopt);
  manager_->update_settings({5, 3, 1000, std::nullopt});
  EXPECT_EQ(manager_->bandwidth_limit(), std::nullopt) << "only the download limit is set";
  EXPECT_EQ(manager_->download_bandwidth_limit(), 1000u);
  manager_->update_settings({5, 3, 1000, 2000});
  EXPECT_EQ(manager_->bandwidth_limit(), std::nullopt) << "the limits differ";
  // Concurrency moves off the defaults 5 and 3 here, so that the check after set_bandwidth_limit
  // can tell kept values from reset ones.
  manager_->update_settings({4, 2, 1000, 1000});
  EXPECT_EQ(manager_->bandwidth_limit(), 1000u);

  manager_->set_bandwidth_limit(5000);
  EXPECT_EQ(manager_->settings(), (TransferSettings{4, 2, 5000, 5000})) << "concurrency kept";
  manager_->set_bandwidth_limit(0);
  EXPECT_EQ(manager_->download_bandwidth_limit(), std::nullopt);
  EXPECT_EQ(manager_->upload_bandwidth_limit(), std::nullopt);
}

TEST_F(TransferSettingsTest, ASettingsChangeDropsThePacingDebtOfBothDirections) {
  std::stop_source stopped;
  stopped.request_stop();  // the paced chunks return at once instead of sleeping
  // At 1000 bytes per second, 60000 bytes book 60 s ahead.
  manager_->download_limiter().acquire(1000, 60000, {}, stopped.get_token());
  manager_->upload_limiter().acquire(1000, 60000, {}, stopped.get_token());
  const auto now = clock_->steady_now();
  EXPECT_EQ(manager_->download_limiter().next_allowed(), now + std::chrono::seconds(60));
  EXPECT_EQ(manager_->upload_limiter().next_allowed(), now + std::chrono::seconds(60));
  // One second later 59 s of debt would remain. Moving the clock also tells a reset to the present
  // from a reset to the time of the acquire.
  clock_->advance(std::chrono::seconds(1));
  manager_->set_bandwidth_limit(2000);
  EXPECT_EQ(manager_->download_limiter().next_allowed(), clock_->steady_now());
  EXPECT_EQ(manager_->upload_limiter().next_allowed(), clock_->steady_now());
}

}  // namespace
}  // namespace lanternwick::transfer::testing
