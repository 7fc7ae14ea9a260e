#include <libnotify/notify.h>

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "app/logging/logging.h"
#include "app/shell/tray/notification_service.h"
#include "core/log/log.h"

namespace lanternwick::shell {

namespace {

// The daemon's capabilities: whether it reads bodies as markup, none when it did not answer.
std::optional<bool> ask_reads_markup() {
  GList* caps = notify_get_server_caps();
  if (caps == nullptr) return std::nullopt;
  bool markup = false;
  for (GList* cap = caps; cap; cap = cap->next) {
    if (g_strcmp0(static_cast<const char*>(cap->data), "body-markup") == 0) markup = true;
  }
  g_list_free_full(caps, g_free);
  return markup;
}

constexpr const char* kNotificationsName = "org.freedesktop.Notifications";

bool bus_answers_true(GDBusConnection* bus, const char* method, GVariant* args,
                      const GVariantType* type, std::string& error_text) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
      type, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) {
    error_text = error ? error->message : "no answer";
    if (error) g_error_free(error);
    return false;
  }
  bool found = false;
  if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(b)"))) {
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    found = owned;
  } else {
    GVariantIter* names = nullptr;
    g_variant_get(reply, "(as)", &names);
    const char* name = nullptr;
    while (!found && g_variant_iter_next(names, "&s", &name)) {
      found = g_strcmp0(name, kNotificationsName) == 0;
    }
    g_variant_iter_free(names);
  }
  g_variant_unref(reply);
  return found;
}

// Whether a notification daemon is on the session bus, running or startable by the bus; else
// why not. Asked of the bus itself, which answers at once even when a daemon hangs.
std::expected<void, std::string> find_daemon() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::string message = error ? error->message : "no session bus";
    if (error) g_error_free(error);
    return std::unexpected(std::move(message));
  }
  std::string error_text;
  const bool found = bus_answers_true(bus, "NameHasOwner", g_variant_new("(s)", kNotificationsName),
                                      G_VARIANT_TYPE("(b)"), error_text) ||
                     (error_text.empty() && bus_answers_true(bus, "ListActivatableNames", nullptr,
                                                             G_VARIANT_TYPE("(as)"), error_text));
  g_object_unref(bus);
  if (found) return {};
  if (!error_text.empty()) return std::unexpected(std::move(error_text));
  return std::unexpected(std::string(kNoNotificationDaemonText));
}

// The bus carries only valid UTF-8; anything else is mended with U+FFFD rather than refused.
std::string valid_utf8(std::string_view text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return std::string(text);
  }
  gchar* mended = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(mended);
  g_free(mended);
  return out;
}

// Daemons that read the body as markup would mangle a name such as "a&b.mov"; for them the plain
// text is escaped, for the others it goes as it is.
std::string plain_body(std::string_view body, bool reads_markup) {
  std::string text = valid_utf8(body);
  if (!reads_markup) return text;
  gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
  std::string out(escaped);
  g_free(escaped);
  return out;
}

}  // namespace

NotificationService::NotificationService(std::string app_name) : app_name_(std::move(app_name)) {}

NotificationService::~NotificationService() {
  {
    std::unique_lock lock(queue_mutex_);
    if (worker_.joinable()) worker_.request_stop();
  }
  if (worker_.joinable()) worker_.join();
  std::lock_guard lock(mutex_);
  if (initialised_) notify_uninit();
}

bool NotificationService::daemon_reads_markup() {
  {
    std::lock_guard lock(mutex_);
    if (reads_markup_) return *reads_markup_;
  }
  // Asked without the lock: the call may wait on the bus. Two first callers both asking is
  // harmless; an unanswered question is asked again next time.
  const std::optional<bool> answer = ask_reads_markup();
  std::lock_guard lock(mutex_);
  if (answer && !reads_markup_) reads_markup_ = answer;
  return answer.value_or(false);
}

void NotificationService::post(std::string_view title, std::string_view body) {
  std::lock_guard lock(queue_mutex_);
  if (queue_.size() >= kNotificationQueueLimit) return;
  queue_.emplace_back(std::string(title), std::string(body));
  if (!worker_.joinable()) {
    worker_ = std::jthread([this](std::stop_token stop) { run_queue(std::move(stop)); });
  }
  queue_changed_.notify_one();
}

void NotificationService::run_queue(std::stop_token stop) {
  while (true) {
    std::pair<std::string, std::string> next;
    {
      std::unique_lock lock(queue_mutex_);
      if (!queue_changed_.wait(lock, stop, [&] { return !queue_.empty(); })) return;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    (void)show(next.first, next.second);
  }
}

bool NotificationService::daemon_present() {
  auto found = find_daemon();
  if (found) return true;
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    first = !std::exchange(warned_no_daemon_, true);
  }
  if (first)
    log::warn(app::kAppLogTarget, kNoNotificationDaemonWarning, {{"error", found.error()}});
  return false;
}

bool NotificationService::ensure_initialised() {
  std::lock_guard lock(mutex_);
  if (!initialised_) initialised_ = notify_init(app_name_.c_str());
  return initialised_;
}

host::FacilityResult<void> NotificationService::show(std::string_view title,
                                                     std::string_view body) {
  if (!ensure_initialised()) {
    return std::unexpected(std::string("desktop notifications could not be initialised"));
  }
  // Without a daemon, asking for its capabilities only makes the library warn on every
  // notification; the notification itself still fails with the bus's own answer.
  const bool daemon = daemon_present();
  const std::string summary = valid_utf8(title);
  const std::string text = plain_body(body, daemon && daemon_reads_markup());
  NotifyNotification* notification =
      notify_notification_new(summary.c_str(), text.c_str(), nullptr);
  if (!notification) return std::unexpected(std::string("the notification could not be created"));
  GError* error = nullptr;
  const gboolean shown = notify_notification_show(notification, &error);
  g_object_unref(notification);
  if (!shown) {
    std::string message =
        error && error->message ? error->message : "the notification was not shown";
    if (error) g_error_free(error);
    return std::unexpected(std::move(message));
  }
  if (error) g_error_free(error);
  return {};
}

}  // namespace lanternwick::shell
