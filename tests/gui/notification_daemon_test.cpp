// The notification commands and the shell's transfer notification through the real notification
// service (libnotify) to a notification daemon of the test's own, each on a session bus of its
// own: what the daemon receives, how it refuses, and a bus where nobody serves notifications.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/shell/gtk/glib_log.h"
#include "app/shell/setup/progress_forwarder.h"
#include "app/shell/tray/notification_service.h"
#include "app/shell/tray/tray_controller.h"
#include "tests/gui/private_bus.h"
#include "tests/support/command_harness.h"
#include "tests/support/log_capture.h"

namespace lanternwick::testing {
namespace {

constexpr const char* kNotificationsName = "org.freedesktop.Notifications";

constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='Notify'>"
    "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/></method>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "</interface></node>";

// A notification daemon that records what it is asked to show.
class FakeNotificationDaemon {
 public:
  struct Shown {
    std::string app_name;
    std::string icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::vector<std::string> hints;  // the keys
  };

  FakeNotificationDaemon()
      : service_(
            kNotificationsName, "/org/freedesktop/Notifications", kIntrospection,
            [this](const std::string& method, GVariant* parameters,
                   GDBusMethodInvocation* invocation) { answer(method, parameters, invocation); }) {
  }

  bool owns_name() { return service_.owns_name(); }
  std::vector<Shown> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  void set_capabilities(std::vector<std::string> capabilities) {
    std::lock_guard lock(mutex_);
    capabilities_ = std::move(capabilities);
  }
  // The shown notifications once there are at least `count` of them (or after 20 s).
  std::vector<Shown> wait_for_shown(std::size_t count) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (shown().size() < count && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return shown();
  }
  // From now on Notify is recorded but not answered, as by a hung daemon, until release().
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    for (GDBusMethodInvocation* held : held_) {
      g_dbus_method_invocation_return_value(held, g_variant_new("(u)", 1u));
    }
    held_.clear();
  }
  // Notify is answered with this D-Bus error from now on.
  void refuse(std::string error_name, std::string message) {
    std::lock_guard lock(mutex_);
    refusal_ = std::make_pair(std::move(error_name), std::move(message));
  }

 private:
  void answer(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    std::lock_guard lock(mutex_);
    if (method == "GetServerInformation") {
      return g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(ssss)", "fake", "test", "1.0", "1.2"));
    }
    if (method == "GetCapabilities") {
      GVariantBuilder caps;
      g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
      for (const auto& cap : capabilities_) g_variant_builder_add(&caps, "s", cap.c_str());
      return g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
    }
    if (method == "Notify") {
      if (refusal_) {
        return g_dbus_method_invocation_return_dbus_error(invocation, refusal_->first.c_str(),
                                                          refusal_->second.c_str());
      }
      const char *app_name, *icon, *summary, *body;
      guint32 replaces = 0;
      gint32 timeout = 0;
      GVariantIter *actions, *hints;
      g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app_name, &replaces, &icon, &summary, &body,
                    &actions, &hints, &timeout);
      Shown shown{app_name, icon, summary, body, {}, {}};
      const char* text = nullptr;
      while (g_variant_iter_next(actions, "&s", &text)) shown.actions.emplace_back(text);
      GVariant* value = nullptr;
      while (g_variant_iter_next(hints, "{&sv}", &text, &value)) {
        shown.hints.emplace_back(text);
        g_variant_unref(value);
      }
      g_variant_iter_free(actions);
      g_variant_iter_free(hints);
      shown_.push_back(std::move(shown));
      if (holding_) {
        held_.push_back(invocation);
        return;
      }
      return g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(u)", static_cast<guint32>(shown_.size())));
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);  // CloseNotification
  }

  std::mutex mutex_;
  std::vector<Shown> shown_;                                    // guarded by mutex_
  std::vector<std::string> capabilities_{"body"};               // guarded by mutex_
  std::optional<std::pair<std::string, std::string>> refusal_;  // guarded by mutex_
  bool holding_ = false;                                        // guarded by mutex_
  std::vector<GDBusMethodInvocation*> held_;                    // guarded by mutex_
  FakeBusService service_;  // last: serves calls until it is gone
};

// The commands with the application's real notification service in place of the recording fake.
struct NotifyingHarness {
  NotifyingHarness() {
    auto lock = harness.app().lock();
    harness.app().real_notifier = &service;
  }
  ~NotifyingHarness() {
    auto lock = harness.app().lock();
    harness.app().real_notifier = nullptr;
  }
  shell::NotificationService service{std::string(shell::kTrayTitle)};
  CommandHarness harness;
};

TEST(NotificationDaemonChild, TitlesAndBodiesOfTheCommandsAndTheShell) {
  if (!is_bus_child()) GTEST_SKIP() << "runs on a private bus, from the test below";
  FakeNotificationDaemon daemon;
  ASSERT_TRUE(daemon.owns_name());
  NotifyingHarness notifying;
  CommandHarness& harness = notifying.harness;

  EXPECT_EQ(harness.call("test_notification").json, "null");
  EXPECT_EQ(harness.call("notify_transfer_complete", R"({"fileName":"a&b <i>.mov"})").json, "null");
  EXPECT_EQ(
      harness.call("notify_transfer_failed", R"({"fileName":"b.mov","reason":"disk full"})").json,
      "null");
  EXPECT_EQ(harness.call("notify_transfer_failed", R"({"fileName":"c.mov","reason":""})").json,
            "null");
  transfer::TransferProgress done;
  done.transfer_id = "t-1";
  done.state = transfer::TransferProgressState::Completed;
  shell::show_transfer_notification(harness.app(), done);

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Quarrytide Lanternwick", "Notifications are working."},
      {"Transfer complete", "a&b <i>.mov finished transferring."},
      {"Transfer failed", "b.mov: disk full"},
      {"Transfer failed", "c.mov: "},
      {"Transfer complete", "Transfer t-1 finished."},
  };
  // The shell's notification is posted to the service's own thread.
  const auto shown = daemon.wait_for_shown(expected.size());
  ASSERT_EQ(shown.size(), expected.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].summary, expected[i].first) << i;
    EXPECT_EQ(shown[i].body, expected[i].second) << i;
    // Title and body only: no icon, no actions, no sound or image hints.
    EXPECT_EQ(shown[i].app_name, "Quarrytide Lanternwick");
    EXPECT_EQ(shown[i].icon, "");
    EXPECT_TRUE(shown[i].actions.empty());
    for (const auto& hint : shown[i].hints) EXPECT_EQ(hint, "sender-pid") << i;
  }

  // A refusal is answered with the error's own text.
  daemon.refuse("org.freedesktop.Notifications.Error.Refused", "do not disturb");
  EXPECT_EQ(harness.call("test_notification").error(),
            "GDBus.Error:org.freedesktop.Notifications.Error.Refused: do not disturb");
  EXPECT_EQ(harness.call("notify_transfer_failed", R"({"fileName":"b.mov","reason":"x"})").error(),
            "GDBus.Error:org.freedesktop.Notifications.Error.Refused: do not disturb");
}

TEST(NotificationDaemon, TitlesAndBodiesOfTheCommandsAndTheShell) {
  expect_passes_on_private_bus("NotificationDaemonChild.TitlesAndBodiesOfTheCommandsAndTheShell");
}

TEST(NotificationDaemonChild, MarkupDaemon) {
  if (!is_bus_child()) GTEST_SKIP() << "runs on a private bus, from the test below";
  FakeNotificationDaemon daemon;
  ASSERT_TRUE(daemon.owns_name());
  daemon.set_capabilities({"body", "body-markup"});
  NotifyingHarness notifying;
  EXPECT_EQ(notifying.harness.call("notify_transfer_complete", R"({"fileName":"a&b <i>.mov"})").json,
            "null");
  // Its capabilities are read once: a daemon that changes them later is not asked again.
  daemon.set_capabilities({"body"});
  EXPECT_EQ(notifying.harness.call("notify_transfer_complete", R"({"fileName":"c&d.mov"})").json,
            "null");
  const auto shown = daemon.shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].body, "a&amp;b &lt;i&gt;.mov finished transferring.");
  EXPECT_EQ(shown[1].body, "c&amp;d.mov finished transferring.");
}

TEST(NotificationDaemon, ADaemonThatReadsMarkupIsSentThePlainTextEscaped) {
  expect_passes_on_private_bus("NotificationDaemonChild.MarkupDaemon");
}

TEST(NotificationDaemonChild, HungDaemon) {
  if (!is_bus_child()) GTEST_SKIP() << "runs on a private bus, from the test below";
  FakeNotificationDaemon daemon;
  ASSERT_TRUE(daemon.owns_name());
  daemon.hold();
  NotifyingHarness notifying;
  transfer::TransferProgress done;
  done.state = transfer::TransferProgressState::Completed;
  for (const char* id : {"t-1", "t-2", "t-3"}) {
    done.transfer_id = id;
    shell::show_transfer_notification(notifying.harness.app(), done);
  }
  // The forwarder's thread went on without waiting for the daemon: had it waited (until each
  // call timed out), the daemon would have seen all three by now; it sits on the first.
  EXPECT_LE(daemon.shown().size(), 1u);
  ASSERT_EQ(daemon.wait_for_shown(1).size(), 1u);
  daemon.release();
  const auto shown = daemon.wait_for_shown(3);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[2].body, "Transfer t-3 finished.");
  daemon.release();
}

TEST(NotificationDaemon, AHungDaemonNeverHoldsUpTheProgressForwarder) {
  expect_passes_on_private_bus("NotificationDaemonChild.HungDaemon");
}

// What the bus itself answers a call to the notifications name.
std::string bus_error_for_notify() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return "no bus";
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kNotificationsName, "/org/freedesktop/Notifications", kNotificationsName,
      "GetServerInformation", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  std::string text = error != nullptr ? error->message : "answered";
  if (reply != nullptr) g_variant_unref(reply);
  if (error != nullptr) g_error_free(error);
  g_object_unref(bus);
  return text;
}

TEST(NotificationDaemonChild, NoDaemon) {
  if (!is_bus_child()) GTEST_SKIP() << "runs on a private bus, from the test below";
  const std::string expected = bus_error_for_notify();
  ASSERT_NE(expected.find("org.freedesktop.DBus.Error.ServiceUnknown"), std::string::npos)
      << expected;
  testing::LogCapture log;
  shell::route_glib_messages_to_log();
  NotifyingHarness notifying;
  EXPECT_EQ(notifying.harness.call("test_notification").error(), expected);
  EXPECT_EQ(notifying.harness.call("notify_transfer_complete", R"({"fileName":"a.mov"})").error(),
            expected);
  EXPECT_EQ(notifying.harness.call("test_notification").error(), expected);
  // The missing daemon is logged once, and the library has nothing to warn about.
  EXPECT_EQ(log.lines_with("Failed to connect to proxy"), std::vector<std::string>{});
  const auto warned = log.lines_with(shell::kNoNotificationDaemonWarning);
  ASSERT_EQ(warned.size(), 1u) << log.lines().size() << " lines";
  EXPECT_NE(warned[0].find(shell::kNoNotificationDaemonText), std::string::npos) << warned[0];
}

TEST(NotificationDaemon, WithNoDaemonOnTheBusTheCommandsAnswerTheBusError) {
  expect_passes_on_private_bus("NotificationDaemonChild.NoDaemon");
}

}  // namespace
}  // namespace lanternwick::testing
