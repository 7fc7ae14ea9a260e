// The tray's controller with a fake backend: building, tooltip counts, menu and click handling.

#include "app/shell/tray/tray_controller.h"

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/shell/setup/progress_forwarder.h"
#include "core/runtime/broadcast.h"
#include "core/state/records.h"
#include "tests/support/command_harness.h"
#include "tests/support/fake_app.h"

namespace lanternwick::shell {
namespace {

using ::testing::ElementsAre;
using transfer::TransferProgress;
using transfer::TransferProgressState;

// Runs the tray through a recording backend. init_tray passes a fake backend the spec and the
// handlers, and the log keeps both. The tests then either fire those handlers, call the controller
// directly or feed progress records, and read the outcome from the log, the controller's counts
// and the fake app's window calls and exit codes. The log is shared because the backend is moved
// into init_tray, which leaves the test no other way to see what it received. The backend writes
// under the mutex; the tests read the fields once the call that fills them has returned.
struct BackendLog {
  std::mutex mutex;
  std::optional<TraySpec> spec;
  TrayHandlers handlers;
  // Holds only texts passed to set_tooltip. The first tooltip arrives inside the spec, so back()
  // is valid only after at least one update.
  std::vector<std::string> tooltips;
  // Set before init_tray, this makes build return the text as its error.
  std::optional<std::string> build_failure;
};

class FakeBackend final : public TrayBackend {
 public:
  explicit FakeBackend(std::shared_ptr<BackendLog> log) : log_(std::move(log)) {}
  host::FacilityResult<void> build(const TraySpec& spec, TrayHandlers handlers) override {
    std::lock_guard lock(log_->mutex);
    // Checked before anything is stored, so a refused build leaves spec empty and the handlers
    // unset.
    if (log_->build_failure) return std::unexpected(*log_->build_failure);
    log_->spec = spec;
    log_->handlers = std::move(handlers);
    return {};
  }
  host::FacilityResult<void> set_tooltip(std::string_view text) override {
    std::lock_guard lock(log_->mutex);
    log_->tooltips.emplace_back(text);
    return {};
  }

 private:
  std::shared_ptr<BackendLog> log_;
};

// 2 x 2 pixels at 4 bytes each need exactly these 16 bytes.
const std::array<std::uint8_t, 16> kPixels{};
const RgbaImage kIcon{2, 2, kPixels};

// Only the id and the state are filled in; the other fields keep their defaults, so the counts
// under test can depend on these two alone.
TransferProgress record(std::string id, TransferProgressState state) {
  TransferProgress p;
  p.transfer_id = std::move(id);
  p.state = state;
  return p;
}

// A tray already initialised over a fake app. Both members are ready before the constructor body
// hands them to init_tray. A failed init is reported by EXPECT, which does not stop the test, so a
// later use of the controller may then find none.
struct Tray {
  testing::FakeApp app;
  std::shared_ptr<BackendLog> log = std::make_shared<BackendLog>();
  Tray() { EXPECT_TRUE(init_tray(app, std::make_unique<FakeBackend>(log), kIcon).has_value()); }
  std::shared_ptr<TrayController> controller() { return app.managed().get<TrayController>(); }
  // Goes through update_tray_tooltip rather than the controller, so finding the controller in the
  // app is exercised as well.
  void send(const std::string& id, TransferProgressState state, int times = 1) {
    for (int i = 0; i < times; ++i) update_tray_tooltip(app, record(id, state));
  }
};

TEST(TrayInit, BuildsTheIconWithItsMenuAndTheBareTitle) {
  Tray tray;
  ASSERT_TRUE(tray.log->spec);
  EXPECT_EQ(tray.log->spec->id, "main-tray");
  EXPECT_EQ(tray.log->spec->tooltip, "Quarrytide Lanternwick");
  EXPECT_FALSE(tray.log->spec->menu_on_left_click);
  // ElementsAre compares in order, so moving a menu entry fails here just as a changed id or label
  // does.
  EXPECT_THAT(tray.log->spec->menu,
              ElementsAre(TrayMenuItem{"tray_open", "Open Quarrytide Lanternwick"},
                          TrayMenuItem{"tray_pause_all", "Pause all transfers"},
                          TrayMenuItem{"tray_resume_all", "Resume all"}, TrayMenuItem{"", ""},
                          TrayMenuItem{"tray_quit", "Quit"}));
  ASSERT_TRUE(tray.controller());
  EXPECT_EQ(tray.controller()->tooltip(), "Quarrytide Lanternwick");
}

// Both refusals use the same app, so the single lookup near the end covers the two of them.
TEST(TrayInit, WithoutAnIconOrWithAFailingBackendNothingIsRegistered) {
  testing::FakeApp app;
  auto log = std::make_shared<BackendLog>();
  auto missing = init_tray(app, std::make_unique<FakeBackend>(log), std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing default icon");
  // An empty spec shows that the missing icon was noticed before the backend was asked to build.
  EXPECT_FALSE(log->spec);

  log->build_failure = "no panel";
  auto failed = init_tray(app, std::make_unique<FakeBackend>(log), kIcon);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no panel");
  EXPECT_FALSE(app.managed().get<TrayController>());
  update_tray_tooltip(app, record("T", TransferProgressState::Running));  // no icon: nothing
}

// Any failure hides the active count: 5 active and 2 failed read as "2 failed". The bare title
// appears only when both are 0.
TEST(TrayTooltip, TextsFollowTheCountsFailedFirst) {
  struct Case {
    std::int32_t active, failed;
    const char* text;
  };
  for (auto [active, failed, text] :
       {Case{0, 0, "Quarrytide Lanternwick"}, Case{3, 0, "Quarrytide Lanternwick \u2014 3 active"},
        Case{5, 2, "Quarrytide Lanternwick \u2014 2 failed"},
        Case{0, 1, "Quarrytide Lanternwick \u2014 1 failed"}}) {
    EXPECT_EQ(tray_tooltip_text(active, failed), text);
  }
}

TEST(TrayTooltip, CountsTransfersNotRecords) {
  Tray tray;
  // 40 + 25 + 11 records for three ids must give 3 active. C changes from queued to running and
  // still counts once.
  tray.send("A", TransferProgressState::Running, 40);
  tray.send("B", TransferProgressState::Running, 25);
  tray.send("C", TransferProgressState::Queued);
  tray.send("C", TransferProgressState::Running, 10);
  EXPECT_EQ(tray.controller()->active(), 3);
  EXPECT_EQ(tray.log->tooltips.back(), "Quarrytide Lanternwick \u2014 3 active");

  tray.send("A", TransferProgressState::Finalizing, 3);  // keeps its class
  EXPECT_EQ(tray.controller()->active(), 3);
  // A leaves the active set, 3 to 2, and its repeat must not take another off. B then moves from
  // active to failed, which leaves 1 active and 1 failed.
  tray.send("A", TransferProgressState::Completed);
  tray.send("A", TransferProgressState::Completed);  // a repeated final record counts nothing
  tray.send("B", TransferProgressState::Failed);
  EXPECT_EQ(tray.controller()->active(), 1);
  EXPECT_EQ(tray.controller()->failed(), 1);
  EXPECT_EQ(tray.log->tooltips.back(), "Quarrytide Lanternwick \u2014 1 failed");

  // B's return clears the failure and makes 2 active with C. Pausing C gives 1, cancelling B gives
  // 0, and Z has no entry to remove.
  tray.send("B", TransferProgressState::Running);  // retried: active again, no longer failed
  tray.send("C", TransferProgressState::Paused);
  tray.send("B", TransferProgressState::Cancelled);
  tray.send("Z", TransferProgressState::Completed);  // never seen: nothing goes below 0
  EXPECT_EQ(tray.controller()->active(), 0);
  EXPECT_EQ(tray.controller()->failed(), 0);
  EXPECT_EQ(tray.log->tooltips.back(), "Quarrytide Lanternwick");
}

// Through the progress forwarder, as the engine publishes them: a job that ends failed or paused
// sends one such record after its Running ones, and its active entry must go.
TEST(TrayTooltip, FailedAndPausedRecordsThroughTheForwarderEndTheActiveEntries) {
  Tray tray;
  // All 17 records, 3 x 5 running and 2 final, are sent before the forwarder reads the first, so
  // the capacity has to hold them together.
  Broadcast<TransferProgress> broadcast(64);
  auto receiver = broadcast.subscribe();
  for (const char* id : {"A", "B", "C"}) {
    for (int i = 0; i < 5; ++i) broadcast.send(record(id, TransferProgressState::Running));
  }
  broadcast.send(record("A", TransferProgressState::Failed));
  broadcast.send(record("B", TransferProgressState::Paused));
  // The forwarder runs on this thread, so the channel is closed first to let the call return once
  // the queued records are used up.
  broadcast.close();
  run_progress_forwarder({}, tray.app, std::move(receiver));

  EXPECT_EQ(tray.controller()->active(), 1);  // C alone still runs
  EXPECT_EQ(tray.controller()->failed(), 1);
  EXPECT_EQ(tray.log->tooltips.back(), "Quarrytide Lanternwick \u2014 1 failed");
  // The final records reached the page too, not only the tooltip.
  std::vector<std::string> finals;
  for (const auto& event : tray.app.events()) {
    if (event.payload.find(R"("state":"Failed")") != std::string::npos ||
        event.payload.find(R"("state":"Paused")") != std::string::npos) {
      // Only the number of matches is checked; the kept prefix merely makes a failure readable.
      finals.push_back(event.payload.substr(0, 20));
    }
  }
  EXPECT_EQ(finals.size(), 2u);
}

// f and g fail without ever having been seen running, and still count as failed.
TEST(TrayTooltip, FiveActiveAndTwoFailedShowTheFailedText) {
  Tray tray;
  for (const char* id : {"a", "b", "c", "d", "e"}) tray.send(id, TransferProgressState::Running, 3);
  tray.send("f", TransferProgressState::Failed);
  tray.send("g", TransferProgressState::Failed);
  EXPECT_EQ(tray.controller()->tooltip(), "Quarrytide Lanternwick \u2014 2 failed");
  EXPECT_EQ(tray.log->tooltips.back(), "Quarrytide Lanternwick \u2014 2 failed");
}

// Each block builds its own tray, so the recorded window calls start empty.
TEST(TrayClicks, ALeftReleaseFocusesAVisibleWindowAndBringsAHiddenOneForward) {
  const TrayIconEvent left_up{TrayIconEventKind::kClick, TrayMouseButton::kLeft,
                              TrayButtonState::kUp};
  {
    Tray tray;
    tray.controller()->on_icon_event(left_up);
    EXPECT_THAT(tray.app.window_calls(), ElementsAre("is_visible", "set_focus"));
  }
  {
    Tray tray;
    {
      // The inner scope releases the lock before the event is delivered, so the handler does not
      // run while the test holds it.
      auto lock = tray.app.lock();
      tray.app.visible = false;
    }
    tray.log->handlers.on_icon(left_up);  // as the backend delivers it
    EXPECT_THAT(tray.app.window_calls(),
                ElementsAre("is_visible", "show", "unminimize", "set_focus"));
  }
  {
    Tray tray;  // a failing query counts as hidden; every step still runs
    {
      auto lock = tray.app.lock();
      tray.app.window_failure = "gone";
    }
    tray.controller()->on_icon_event(left_up);
    EXPECT_THAT(tray.app.window_calls(),
                ElementsAre("is_visible", "show", "unminimize", "set_focus"));
  }
}

TEST(TrayClicks, EveryOtherIconEventLeavesTheWindowAlone) {
  Tray tray;
  // The first three differ from the accepted left release in one respect each: the button, its
  // state or the kind of event.
  for (TrayIconEvent event :
       {TrayIconEvent{TrayIconEventKind::kClick, TrayMouseButton::kRight, TrayButtonState::kUp},
        TrayIconEvent{TrayIconEventKind::kClick, TrayMouseButton::kLeft, TrayButtonState::kDown},
        TrayIconEvent{TrayIconEventKind::kDoubleClick, TrayMouseButton::kLeft,
                      TrayButtonState::kUp},
        TrayIconEvent{TrayIconEventKind::kEnter}, TrayIconEvent{TrayIconEventKind::kMove},
        TrayIconEvent{TrayIconEventKind::kLeave}}) {
    tray.controller()->on_icon_event(event);
  }
  // Calls accumulate over the loop, so one check covers all six events. Even a visibility query
  // would show up here.
  EXPECT_TRUE(tray.app.window_calls().empty());
  {
    auto lock = tray.app.lock();
    tray.app.has_main_window = false;
  }
  tray.controller()->on_icon_event(TrayIconEvent{});
  EXPECT_TRUE(tray.app.window_calls().empty());
}

TEST(TrayMenu, OpenBringsTheWindowForwardQuitExitsWithZeroAndUnknownIdsDoNothing) {
  Tray tray;
  tray.log->handlers.on_menu("tray_open");
  // Unlike a click on the icon, the menu entry does not ask for visibility first.
  EXPECT_THAT(tray.app.window_calls(), ElementsAre("show", "unminimize", "set_focus"));
  tray.log->handlers.on_menu("tray_other");
  tray.log->handlers.on_menu("tray_pause_all");  // no AppState registered: nothing
  // Still the three calls from tray_open, so neither of the two later ids touched the window.
  EXPECT_EQ(tray.app.window_calls().size(), 3u);
  EXPECT_TRUE(tray.app.exit_codes().empty());
  tray.log->handlers.on_menu("tray_quit");
  EXPECT_THAT(tray.app.exit_codes(), ElementsAre(0));
}

// Pause all and resume all over a real state: one call per stored transfer, whatever its state.
TEST(TrayMenu, PauseAllAndResumeAllCallTheManagerOncePerStoredTransfer) {
  // The harness supplies a state with a store and a transfer manager, which the plain Tray fixture
  // lacks.
  testing::CommandHarness harness;
  auto log = std::make_shared<BackendLog>();
  ASSERT_TRUE(init_tray(harness.app(), std::make_unique<FakeBackend>(log), kIcon));
  auto controller = harness.app().managed().get<TrayController>();

  controller->on_menu_event("tray_pause_all");  // an empty store: nothing to call
  ASSERT_TRUE(harness.state().store->list_transfers()->empty());

  std::vector<std::string> ids;
  // Completed and failed transfers are included because the menu must not filter by state.
  for (auto state :
       {state::PersistedTransferState::Queued, state::PersistedTransferState::Completed,
        state::PersistedTransferState::Failed}) {
    state::PersistedTransfer t;
    // The size is read before the push, which gives t0, t1 and t2.
    t.id = "t" + std::to_string(ids.size());
    t.room_id = "room";
    t.file_name = "f";
    t.local_path = "/tmp/f";
    t.state = state;
    ASSERT_TRUE(harness.state().store->save_transfer(t));
    ids.push_back(t.id);
  }
  // Counts the stored events of one type; each comparison adds 0 or 1. A failed read is reported
  // by the EXPECT and then counts as no events.
  auto events_of = [&](const std::string& id, state::TransferEventType type) {
    int n = 0;
    auto events = harness.state().store->events_for_transfer(id);
    EXPECT_TRUE(events.has_value());
    for (const auto& e : events.value_or(std::vector<state::TransferEvent>{})) {
      n += e.event_type == type;
    }
    return n;
  };

  controller->on_menu_event("tray_pause_all");
  for (const auto& id : ids) {
    EXPECT_TRUE(harness.state().transfers.control_for(id)->paused) << id;
    // Exactly 1 rules out both a skipped transfer and a second call for the same one.
    EXPECT_EQ(events_of(id, state::TransferEventType::Paused), 1) << id;
  }
  controller->on_menu_event("tray_resume_all");
  for (const auto& id : ids) {
    EXPECT_FALSE(harness.state().transfers.control_for(id)->paused) << id;
    EXPECT_EQ(events_of(id, state::TransferEventType::Resumed), 1) << id;
  }
}

}  // namespace
}  // namespace lanternwick::shell
