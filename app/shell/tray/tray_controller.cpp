/*
 * Ties the notification-area icon to the application: progress records become tooltip text, and
 * menu choices and clicks become calls on the window, the transfers or the application itself.
 * init_tray builds the icon with handlers pointing at a new controller and registers that
 * controller as managed state last, where update_tray_tooltip looks it up for each record.
 * on_progress recounts under one lock and passes the finished text to the backend under another,
 * so a slow toolkit call does not hold up readers of the counts.
 */
#include "app/shell/tray/tray_controller.h"

#include <string>
#include <utility>

#include "app/state/app_state.h"

namespace lanternwick::shell {

namespace {

using transfer::TransferProgressState;

// "Quarrytide Lanternwick — {n} {what}", the dash being U+2014 with a space each side.
std::string counted_title(std::int32_t count, std::string_view what) {
  std::string text(kTrayTitle);
  // A count of 3 with "failed" gives "Quarrytide Lanternwick — 3 failed".
  text += " \u2014 ";
  text += std::to_string(count);
  text += ' ';
  text += what;
  return text;
}

// Pause or resume every stored transfer in the store's order; nothing reaches the user.
template <class Action>
void for_every_stored_transfer(host::AppHandle& app, Action action) {
  // Looked up afresh for each menu choice; with no state registered, or no queue status to be had,
  // the choice does nothing.
  auto state = app.managed().get<app::AppState>();
  if (!state) return;
  auto status = state->transfers.queue_status();
  if (!status) return;
  // The result is dropped so that one transfer refusing the action does not keep the later ones
  // from getting it.
  for (const auto& transfer : status->transfers) (void)action(state->transfers, transfer.id);
}

}  // namespace

std::vector<TrayMenuItem> tray_menu() {
  // on_menu_event compares against these same id constants, so a new row needs a branch there or
  // choosing it does nothing.
  return {
      {std::string(kTrayOpenId), "Open Quarrytide Lanternwick"},
      {std::string(kTrayPauseAllId), "Pause all transfers"},
      {std::string(kTrayResumeAllId), "Resume all"},
      {"", ""},
      {std::string(kTrayQuitId), "Quit"},
  };
}

std::string tray_tooltip_text(std::int32_t active, std::int32_t failed) {
  // Failures hide the active count: 5 active and 2 failed reads "2 failed".
  if (failed > 0) return counted_title(failed, "failed");
  if (active > 0) return counted_title(active, "active");
  return std::string(kTrayTitle);
}

// shown_tooltip_ starts as the bare title because init_tray builds the icon with that text; a
// first record that leaves both counts at zero then makes no backend call.
TrayController::TrayController(host::AppHandle& app, std::unique_ptr<TrayBackend> backend)
    : app_(app), tray_(std::move(backend)), shown_tooltip_(kTrayTitle) {}

void TrayController::on_menu_event(std::string_view menu_id) {
  if (menu_id == kTrayOpenId) {
    host::bring_main_window_forward(app_);
  } else if (menu_id == kTrayPauseAllId) {
    for_every_stored_transfer(app_, [](const transfer::TransferManager& m, const std::string& id) {
      return m.pause_transfer(id);
    });
  } else if (menu_id == kTrayResumeAllId) {
    for_every_stored_transfer(app_, [](const transfer::TransferManager& m, const std::string& id) {
      return m.resume_transfer(id);
    });
  } else if (menu_id == kTrayQuitId) {
    app_.exit(0);
  }
}

void TrayController::on_icon_event(const TrayIconEvent& event) {
  if (event.kind != TrayIconEventKind::kClick || event.button != TrayMouseButton::kLeft ||
      event.state != TrayButtonState::kUp) {
    return;
  }
  host::Window* main = app_.window(host::kMainWindowLabel);
  if (!main) return;
  // A visibility query that fails is treated like a hidden window and falls through to bringing it
  // forward.
  if (auto visible = main->is_visible(); visible && *visible) {
    (void)main->set_focus();
    return;
  }
  host::bring_main_window_forward(app_);
}

void TrayController::on_progress(const transfer::TransferProgress& record) {
  std::string text;
  {
    // Held until the text is built, so both counts in it belong to the same moment, and released
    // before tray_mutex_ is taken.
    std::lock_guard lock(classes_mutex_);
    // Left empty, it means the transfer drops out of the table.
    std::optional<Class> next;
    switch (record.state) {
      case TransferProgressState::Queued:
      case TransferProgressState::Running:
        next = Class::kActive;
        break;
      case TransferProgressState::Failed:
        next = Class::kFailed;
        break;
      case TransferProgressState::Finalizing:
        // Still moving: it keeps the class its earlier records gave it.
        return;
      case TransferProgressState::Paused:
      case TransferProgressState::Completed:
      case TransferProgressState::Cancelled:
        break;
    }
    // The old class is uncounted before the new one is counted. A repeated Running record takes
    // active_ from 1 to 0 and back to 1, so the text stays the same; Running followed by Failed
    // turns 1 active, 0 failed into 0 active, 1 failed. A transfer that ends without being in the
    // table changes nothing.
    auto it = classes_.find(record.transfer_id);
    if (it != classes_.end()) {
      (it->second == Class::kActive ? active_ : failed_) -= 1;
      if (next) {
        it->second = *next;
      } else {
        classes_.erase(it);
      }
    } else if (next) {
      classes_.emplace(record.transfer_id, *next);
    }
    // Keeps active_ + failed_ equal to the number of entries in classes_.
    if (next) (*next == Class::kActive ? active_ : failed_) += 1;
    text = tray_tooltip_text(active_, failed_);
  }
  std::lock_guard lock(tray_mutex_);
  // The tooltip changes only when a count does; most records leave it as it is, and the backend
  // need not hop to its main loop for those.
  if (!tray_ || text == shown_tooltip_) return;
  // Recorded before the call, whose result is dropped: a failed update is not tried again until
  // the text changes.
  shown_tooltip_ = text;
  (void)tray_->set_tooltip(shown_tooltip_);
}

std::int32_t TrayController::active() const {
  std::lock_guard lock(classes_mutex_);
  return active_;
}

std::int32_t TrayController::failed() const {
  std::lock_guard lock(classes_mutex_);
  return failed_;
}

std::string TrayController::tooltip() const {
  std::lock_guard lock(classes_mutex_);
  return tray_tooltip_text(active_, failed_);
}

host::FacilityResult<void> init_tray(host::AppHandle& app, std::unique_ptr<TrayBackend> backend,
                                     std::optional<RgbaImage> icon) {
  if (!icon || icon->rgba.empty()) return std::unexpected(std::string(kMissingIconText));
  // Taken before the move below empties `backend`; the move changes the owner, not the object, so
  // the reference stays good.
  TrayBackend& built = *backend;
  auto controller = std::make_shared<TrayController>(app, std::move(backend));
  TraySpec spec{std::string(kTrayId), tray_menu(), std::string(kTrayTitle), *icon, false};
  // The backend lives inside the controller, so the handlers never outlive what they call.
  TrayController* target = controller.get();
  // The handlers capture a plain pointer because a shared one, stored by the backend, would make
  // the controller keep itself alive.
  TrayHandlers handlers{[target](std::string_view id) { target->on_menu_event(id); },
                        [target](const TrayIconEvent& event) { target->on_icon_event(event); }};
  // Returning here destroys the controller and its backend, since nothing else owns them yet.
  if (auto made = built.build(spec, std::move(handlers)); !made) return made;
  app.managed().manage(std::move(controller));
  return {};
}

void update_tray_tooltip(host::AppHandle& app, const transfer::TransferProgress& record) {
  if (auto tray = app.managed().get<TrayController>()) tray->on_progress(record);
}

}  // namespace lanternwick::shell
