// setup_app with FakeApp: the order of its steps around the state's registration, and a failed
// build that starts nothing.

#include "app/shell/setup/setup_app.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fake_app.h"
#include "tests/support/fake_quarrytide.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/temp_dir.h"

namespace lanternwick::shell {
namespace {

// Runs setup_app against a fake app and a fake server and checks which steps run, in what order
// and on which side of the state's registration. sources() points the state at a temporary folder
// and the fake server; recording_steps() gives steps that append to ran_, with "+state" once the
// managed state can be found. The last test takes the default steps instead and counts the tasks
// in the pool. The recording steps hold a pointer to the fixture, so they must not outlive it.
class SetupApp : public ::testing::Test {
 protected:
  app::AppStateSources sources() {
    app::AppStateSources s;
    s.data_dir = dir_.path();
    s.env = app::fixed_environment({{"VAZUZOZOZE_ZADA_SERVER_URL", fake_.origin()}});
    s.secret_store = std::make_shared<testing::MemorySecretStore>();
    return s;
  }

  // Steps that record their name and whether the state was registered when they ran.
  SetupSteps recording_steps(host::FacilityResult<void> tray = {}) {
    auto record = [this](std::string name) {
      return [this, name](const SetupEnv& env, const app::AppState&) {
        ran_.push_back(name + (env.app->managed().get<app::AppState>() ? "+state" : ""));
      };
    };
    SetupSteps steps;
    steps.start_health_monitor = record("monitor");
    steps.start_transfer_maintenance = record("maintenance");
    steps.start_progress_forwarder = record("progress");
    steps.start_network_forwarder = record("network");
    // Written out instead of made by record(), because this step has a result to return; `tray` is
    // copied in, as the parameter is gone by the time the step runs.
    steps.init_tray = [this, tray](const SetupEnv& env, const app::AppState&) {
      ran_.push_back(std::string("tray") +
                     (env.app->managed().get<app::AppState>() ? "+state" : ""));
      return tray;
    };
    steps.subscribe_deep_links = record("deep-links");
    return steps;
  }

  testing::TempDir dir_;
  testing::FakeQuarrytide fake_;
  TaskPool background_;
  std::shared_ptr<testing::FakeApp> app_ = std::make_shared<testing::FakeApp>();
  std::vector<std::string> ran_;
};

TEST_F(SetupApp, StartsTheTasksAroundTheStatesRegistration) {
  testing::LogCapture log;
  auto done = setup_app(SetupEnv{app_, background_}, recording_steps(), sources());
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(ran_, (std::vector<std::string>{"monitor", "maintenance", "progress+state",
                                            "network+state", "tray+state", "deep-links+state"}));
  EXPECT_NE(app_->managed().get<app::AppState>(), nullptr);
  EXPECT_TRUE(log.lines_with("failed to initialize tray").empty());
}

TEST_F(SetupApp, ATrayFailureIsOneWarningAndSetupGoesOn) {
  testing::LogCapture log;
  auto done =
      setup_app(SetupEnv{app_, background_},
                recording_steps(std::unexpected(std::string("no notification area"))), sources());
  ASSERT_TRUE(done);
  EXPECT_EQ(ran_.back(), "deep-links+state");
  auto warnings = log.lines_with("failed to initialize tray: no notification area");
  EXPECT_EQ(warnings.size(), 1u);
}

TEST_F(SetupApp, AFailedBuildRegistersAndStartsNothing) {
  {
    // The block closes the stream, so all 8192 bytes are written before the build opens the file.
    std::ofstream corrupt(dir_ / "state.db", std::ios::binary);
    corrupt << std::string(8192, '\x5a');
  }
  auto done = setup_app(SetupEnv{app_, background_}, recording_steps(), sources());
  ASSERT_FALSE(done);
  EXPECT_FALSE(done.error().empty());
  // Even "monitor", which otherwise runs before the registration, is absent, so the build has to
  // succeed ahead of the first step.
  EXPECT_TRUE(ran_.empty());
  EXPECT_EQ(app_->managed().get<app::AppState>(), nullptr);
  EXPECT_EQ(background_.running(), 0u);
}

TEST_F(SetupApp, TheDefaultStepsStartTheMonitorMaintenanceAndBothForwarders) {
  auto done = setup_app(SetupEnv{app_, background_}, default_setup_steps(), sources());
  ASSERT_TRUE(done);
  // One monitor, one maintenance task and two forwarders make 4; the tray and the deep links add
  // none.
  EXPECT_EQ(background_.running(), 4u);
  // app_ is declared after the pool and so is released before it; shutting the pool down here
  // comes ahead of both.
  background_.shutdown();
}

}  // namespace
}  // namespace lanternwick::shell
