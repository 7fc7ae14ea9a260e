#include <libnotify/notify.h>

#include <optional>
#include <string>
#include <utility>

#include "app/shell/tray/notification_service.h"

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
  const std::string summary = valid_utf8(title);
  const std::string text = plain_body(body, daemon_reads_markup());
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
