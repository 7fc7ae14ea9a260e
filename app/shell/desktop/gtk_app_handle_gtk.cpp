/*
 * Lets code on any thread reach the main window and the desktop facilities through one handle.
 * Window work and events are posted to the main loop, while facility accessors return references
 * to objects the handle owns. The window arrives later than the handle, so it is published through
 * atomics, and until then events are dropped and no window is returned.
 */
#include <chrono>
#include <future>
#include <string>
#include <utility>

#include "app/logging/panic.h"
#include "app/platform/autostart_entry.h"
#include "app/platform/dialogs_gtk.h"
#include "app/platform/file_manager_gtk.h"
#include "app/shell/desktop/gtk_app_handle.h"
#include "app/shell/gtk/main_thread.h"
#include "app/shell/window/main_window.h"

namespace lanternwick::shell {

class GtkAppHandle::MainWindowProxy final : public host::Window {
 public:
  explicit MainWindowProxy(MainWindow& window) : window_(window) {}

  host::FacilityResult<void> show() override {
    // The outcome of the window call is discarded, because a queued call has not run yet when this
    // returns; success means only that the request was passed on.
    run_on_main([this] { (void)window_.show(); });
    return {};
  }
  host::FacilityResult<void> unminimize() override {
    run_on_main([this] { (void)window_.unminimize(); });
    return {};
  }
  host::FacilityResult<void> set_focus() override {
    run_on_main([this] { (void)window_.set_focus(); });
    return {};
  }
  host::FacilityResult<bool> is_visible() override {
    // The main thread must answer directly: waiting here would block the very loop that has to run
    // the queued question.
    if (on_main_thread()) return window_.is_visible();
    // The promise is shared because the caller may give up after two seconds while the question is
    // still queued; the late answer then still has a valid place to go.
    auto answer = std::make_shared<std::promise<bool>>();
    auto visible = answer->get_future();
    run_on_main([this, answer] { answer->set_value(window_.is_visible()); });
    if (visible.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
      return std::unexpected(std::string("the window did not answer"));
    }
    return visible.get();
  }

 private:
  MainWindow& window_;
};

// Each facility starts with a real object, so the accessors can dereference without a null check.
GtkAppHandle::GtkAppHandle(EventRegistry& events)
    : events_(events),
      notifier_(unavailable_notifier()),
      autostart_(std::make_unique<app::AutostartEntry>(
          app::AutostartEntry::own_program().value_or("lanternwick"))),
      dialogs_(std::make_unique<app::GtkDialogs>()),
      file_manager_(std::make_unique<app::DesktopFileManager>()),
      deep_links_(unavailable_deep_links()),
      updater_(unavailable_updater()) {}

// Defined here, where MainWindowProxy is a complete type, as the unique_ptr that owns it requires.
GtkAppHandle::~GtkAppHandle() = default;

void GtkAppHandle::attach_window(MainWindow* window) {
  auto proxy = window != nullptr ? std::make_unique<MainWindowProxy>(*window) : nullptr;
  // The release store pairs with the acquire load in window(), so a thread that sees the pointer
  // also sees a fully built proxy. Moving the owner below does not change the address.
  proxy_.store(proxy.get(), std::memory_order_release);
  main_window_.store(window, std::memory_order_release);
  // Called once: an earlier proxy (none in the application) would be freed under a reader.
  proxy_owner_ = std::move(proxy);
}

// The setters swap plain pointers without a lock and destroy the previous object, so references
// obtained earlier become invalid. A null argument would break the matching accessor.
void GtkAppHandle::set_notifier(std::unique_ptr<host::Notifier> notifier) {
  notifier_ = std::move(notifier);
}
void GtkAppHandle::set_autostart(std::unique_ptr<host::Autostart> autostart) {
  autostart_ = std::move(autostart);
}
void GtkAppHandle::set_dialogs(std::unique_ptr<host::Dialogs> dialogs) {
  dialogs_ = std::move(dialogs);
}
void GtkAppHandle::set_deep_links(std::unique_ptr<host::DeepLinks> deep_links) {
  deep_links_ = std::move(deep_links);
}
void GtkAppHandle::set_updater(std::unique_ptr<host::Updater> updater) {
  updater_ = std::move(updater);
}

void GtkAppHandle::emit(std::string_view event, std::string_view payload) {
  MainWindow* window = main_window_.load(std::memory_order_acquire);
  if (window == nullptr || !events_.listened(event)) return;
  // The event and payload are copied, since the views may no longer be valid when the main loop
  // runs this. Whether the page listens is decided at the time of the call, not at delivery.
  run_on_main([window, event = std::string(event), payload = std::string(payload)] {
    window->emit(event, payload);
  });
}

host::Window* GtkAppHandle::window(std::string_view label) {
  // Callers must expect null, both for another label and for the main window before it is
  // attached.
  if (label != host::kMainWindowLabel) return nullptr;
  return proxy_.load(std::memory_order_acquire);
}

void GtkAppHandle::exit(int code) { app::exit_process(code); }

host::Notifier& GtkAppHandle::notifier() { return *notifier_; }
host::Autostart& GtkAppHandle::autostart() { return *autostart_; }
host::Dialogs& GtkAppHandle::dialogs() { return *dialogs_; }
host::FileManager& GtkAppHandle::file_manager() { return *file_manager_; }
host::DeepLinks& GtkAppHandle::deep_links() { return *deep_links_; }
host::Updater& GtkAppHandle::updater() { return *updater_; }

}  // namespace lanternwick::shell
