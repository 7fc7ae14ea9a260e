// The indicator backend on a session bus of its own: it exports the icon, its title and its menu
// when a panel's watcher is there, what a panel sends back (a menu click, a secondary activation)
// reaches the handlers (what they throw stops at the panic boundary), and without a watcher it is
// built all the same, for the indicator's XEmbed fallback, after one warning.
// Run locally with: xvfb-run -a dbus-run-session -- ./test_gui

#include "app/shell/tray/indicator_tray.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <source_location>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/exception_reporter.h"
#include "tests/gui/private_bus.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace lanternwick::shell {
namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/org/ayatana/NotificationItem/main_tray";

// A call to this process's own bus objects: asynchronous, with the main loop turning meanwhile,
// since the objects answer on it.
GVariant* call_self(GDBusConnection* bus, const char* path, const char* interface,
                    const char* method, GVariant* params, bool report_errors = true) {
  struct Pending {
    GVariant* reply = nullptr;
    bool done = false;
    bool report_errors;
  } pending{nullptr, false, report_errors};
  g_dbus_connection_call(
      bus, g_dbus_connection_get_unique_name(bus), path, interface, method, params, nullptr,
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        GError* error = nullptr;
        p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (error) {
          if (p->report_errors) ADD_FAILURE() << error->message;
          g_error_free(error);
        }
        p->done = true;
      },
      &pending);
  while (!pending.done) g_main_context_iteration(nullptr, TRUE);
  return pending.reply;
}

std::string item_property(GDBusConnection* bus, const char* name) {
  GVariant* reply = call_self(bus, kItemPath, "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", kItemInterface, name));
  if (!reply) return "<no reply>";
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                             g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                         ? g_variant_get_string(value, nullptr)
                         : "<not a text>";
  g_variant_unref(value);
  g_variant_unref(reply);
  return text;
}

// Counts the NewTitle signals this process sends (a bus filter; it runs on the bus's own thread).
GDBusMessage* count_new_titles(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                               gpointer data) {
  if (!incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_SIGNAL &&
      g_strcmp0(g_dbus_message_get_member(message), "NewTitle") == 0) {
    static_cast<std::atomic<int>*>(data)->fetch_add(1);
  }
  return message;
}

void drain_main_loop() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// The indicator exports its objects once its own bus connection is up, a few turns of the main
// loop after it is built: waits (bounded) until `path` answers `method`.
bool await_exported(GDBusConnection* bus, const char* path, const char* interface,
                    const char* method, GVariant* params) {
  g_variant_ref_sink(params);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool answered = false;
  while (!answered && std::chrono::steady_clock::now() < give_up) {
    GVariant* reply = call_self(bus, path, interface, method, params, false);
    answered = reply != nullptr;
    if (reply) g_variant_unref(reply);
    drain_main_loop();
    if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  g_variant_unref(params);
  return answered;
}

// The menu as the panel reads it: label -> item id.
std::map<std::string, int> menu_layout(GDBusConnection* bus, const std::string& menu_path) {
  std::map<std::string, int> items;
  GVariant* reply = call_self(bus, menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                              g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (!reply) return items;
  guint revision = 0;
  GVariant* root = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    props = g_variant_get_child_value(child, 1);
    const gchar* label = nullptr;
    if (g_variant_lookup(props, "label", "&s", &label)) items[label] = id;
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  return items;
}

constexpr const char* kWatcherIntrospection =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "</interface></node>";

// A panel's watcher as far as the indicator needs one: it takes every registration.
std::unique_ptr<testing::FakeBusService> start_watcher() {
  return std::make_unique<testing::FakeBusService>(
      "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kWatcherIntrospection,
      [](const std::string&, GVariant*, GDBusMethodInvocation* invocation) {
        g_dbus_method_invocation_return_value(invocation, nullptr);
      });
}

// Runs on a private bus (the watcher's name must be ours alone), from the tests at the end.
class IndicatorTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::is_bus_child()) GTEST_SKIP() << "runs on a private bus, from the tests below";
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || !gtk_init_check(nullptr, nullptr)) {
      GTEST_SKIP() << "needs a display and a session bus";
    }
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    if (name != "NoWatcher") {
      watcher_ = start_watcher();
      ASSERT_TRUE(watcher_->owns_name());
    }
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus_, nullptr);
    pixels_.assign(32 * 32 * 4, 0xc0);
  }
  void TearDown() override {
    backend_.reset();
    drain_main_loop();
    if (bus_) g_object_unref(bus_);
  }

  host::FacilityResult<void> build() {
    backend_ = make_indicator_tray_backend(folder_.path() / "icons");
    TraySpec spec{std::string(kTrayId), tray_menu(), std::string(kTrayTitle),
                  RgbaImage{32, 32, pixels_}, false};
    auto built = backend_->build(
        spec, TrayHandlers{[this](std::string_view id) {
                             menu_ids_.emplace_back(id);
                             if (handlers_throw_) throw std::runtime_error("menu handler broke");
                           },
                           [this](const TrayIconEvent& e) { icon_events_.push_back(e); }});
    if (!built) return built;
    if (!await_exported(bus_, kItemPath, "org.freedesktop.DBus.Properties", "Get",
                        g_variant_new("(ss)", kItemInterface, "Id")) ||
        !await_exported(bus_, (std::string(kItemPath) + "/Menu").c_str(), "com.canonical.dbusmenu",
                        "GetLayout",
                        g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)))) {
      return std::unexpected(std::string("the indicator never appeared on the bus"));
    }
    return built;
  }

  std::unique_ptr<testing::FakeBusService> watcher_;
  testing::TempDir folder_;
  GDBusConnection* bus_ = nullptr;
  std::vector<std::uint8_t> pixels_;
  std::unique_ptr<TrayBackend> backend_;
  std::vector<std::string> menu_ids_;
  std::vector<TrayIconEvent> icon_events_;
  bool handlers_throw_ = false;
};

// Exceptions that reach a boundary of the application, counted instead of reported.
std::atomic<int> boundary_reports{0};
void count_boundary_report(std::exception_ptr, const std::source_location&) noexcept {
  boundary_reports.fetch_add(1);
}

// GLib's warnings and criticals (the toolkit's failed checks among them), counted; they are still
// written as GLib would.
std::atomic<int> glib_warnings{0};
GLogWriterOutput count_glib_warnings(GLogLevelFlags level, const GLogField* fields, gsize count,
                                     gpointer) {
  if ((level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL)) != 0) glib_warnings.fetch_add(1);
  return g_log_writer_default(level, fields, count, nullptr);
}

TEST_F(IndicatorTrayTest, Exports) {
  auto built = build();
  ASSERT_TRUE(built) << built.error();
  // The icon file is a PNG the toolkit itself reads back as the 32 x 32 image with alpha.
  const auto icon_file = folder_.path() / "icons" / "main-tray.png";
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(icon_file.c_str(), nullptr);
  ASSERT_NE(pixbuf, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 32);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
  EXPECT_EQ(gdk_pixbuf_get_pixels(pixbuf)[3], 0xc0);
  g_object_unref(pixbuf);
  EXPECT_EQ(item_property(bus_, "Id"), "main-tray");
  EXPECT_EQ(item_property(bus_, "Title"), "Quarrytide Lanternwick");
  EXPECT_EQ(item_property(bus_, "IconName"), "main-tray");
  EXPECT_EQ(item_property(bus_, "IconThemePath"), (folder_.path() / "icons").string());

  // From another thread, as the progress forwarder calls it, while the main loop is not turning:
  // the title must change on the main loop, never right there on the calling thread (which could
  // take the idle main context and touch the toolkit beside the main thread).
  // The count is the filter's until the bus lets it go (a filter may still run after removal).
  auto* titles_sent = new std::atomic<int>(0);
  const guint filter = g_dbus_connection_add_filter(
      bus_, count_new_titles, titles_sent,
      [](gpointer data) { delete static_cast<std::atomic<int>*>(data); });
  std::thread([&] {
    (void)backend_->set_tooltip("Quarrytide Lanternwick \u2014 2 active");
  }).join();
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  EXPECT_EQ(titles_sent->load(), 0) << "the title was set on the calling thread";
  drain_main_loop();
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  EXPECT_EQ(titles_sent->load(), 1);
  g_dbus_connection_remove_filter(bus_, filter);
  EXPECT_EQ(item_property(bus_, "Title"), "Quarrytide Lanternwick \u2014 2 active");
}

TEST_F(IndicatorTrayTest, Clicks) {
  ASSERT_TRUE(build());
  const auto menu_path = item_property(bus_, "Menu");
  auto items = menu_layout(bus_, menu_path);
  ASSERT_EQ(items.count("Open Quarrytide Lanternwick"), 1u);
  ASSERT_EQ(items.count("Pause all transfers"), 1u);
  ASSERT_EQ(items.count("Resume all"), 1u);
  ASSERT_EQ(items.count("Quit"), 1u);

  for (const char* label : {"Resume all", "Open Quarrytide Lanternwick"}) {
    GVariant* reply =
        call_self(bus_, menu_path.c_str(), "com.canonical.dbusmenu", "Event",
                  g_variant_new("(isvu)", items[label], "clicked", g_variant_new_int32(0), 0u));
    if (reply) g_variant_unref(reply);
    drain_main_loop();
  }
  EXPECT_EQ(menu_ids_, (std::vector<std::string>{"tray_resume_all", "tray_open"}));
  EXPECT_TRUE(icon_events_.empty());

  GVariant* reply =
      call_self(bus_, kItemPath, kItemInterface, "SecondaryActivate", g_variant_new("(ii)", 0, 0));
  if (reply) g_variant_unref(reply);
  drain_main_loop();
  ASSERT_EQ(icon_events_.size(), 1u) << menu_ids_.size();
  EXPECT_EQ(icon_events_[0].kind, TrayIconEventKind::kClick);
  EXPECT_EQ(icon_events_[0].button, TrayMouseButton::kLeft);
  EXPECT_EQ(icon_events_[0].state, TrayButtonState::kUp);
  EXPECT_EQ(menu_ids_.size(), 2u);  // the secondary activation is not a menu choice
}

TEST_F(IndicatorTrayTest, ThrowingHandler) {
  set_exception_reporter(&count_boundary_report);
  handlers_throw_ = true;
  ASSERT_TRUE(build());
  const auto menu_path = item_property(bus_, "Menu");
  auto items = menu_layout(bus_, menu_path);
  for (const char* label : {"Pause all transfers", "Quit"}) {
    GVariant* reply =
        call_self(bus_, menu_path.c_str(), "com.canonical.dbusmenu", "Event",
                  g_variant_new("(isvu)", items[label], "clicked", g_variant_new_int32(0), 0u));
    if (reply) g_variant_unref(reply);
    drain_main_loop();
  }
  // Each choice reached its handler, and what it threw stopped at the boundary.
  EXPECT_EQ(menu_ids_, (std::vector<std::string>{"tray_pause_all", "tray_quit"}));
  EXPECT_EQ(boundary_reports.load(), 2);
  set_exception_reporter(nullptr);
}

TEST_F(IndicatorTrayTest, NoWatcher) {
  g_log_set_writer_func(&count_glib_warnings, nullptr, nullptr);
  testing::LogCapture log;
  // Built all the same, so that the indicator's XEmbed fallback can show it, after one warning.
  auto built = build();
  EXPECT_TRUE(built) << (built ? "" : built.error());
  if (built) {
    EXPECT_EQ(item_property(bus_, "Id"), "main-tray");
  }
  EXPECT_EQ(log.lines_with("XEmbed").size(), 1u);
  backend_.reset();
  drain_main_loop();
  EXPECT_EQ(glib_warnings.load(), 0);
}

TEST(IndicatorTray, ExportsTheIconFileTitleAndTooltipUpdates) {
  testing::expect_passes_on_private_bus("IndicatorTrayTest.Exports");
}

TEST(IndicatorTray, MenuClicksAndTheSecondaryActivationReachTheHandlers) {
  testing::expect_passes_on_private_bus("IndicatorTrayTest.Clicks");
}

TEST(IndicatorTray, AMenuHandlerThatThrowsIsReportedAndTheMenuGoesOn) {
  testing::expect_passes_on_private_bus("IndicatorTrayTest.ThrowingHandler");
}

TEST(IndicatorTray, WithoutAPanelsWatcherTheIconIsBuiltAfterOneWarningAndNoGlibWarning) {
  testing::expect_passes_on_private_bus("IndicatorTrayTest.NoWatcher");
}

}  // namespace
}  // namespace lanternwick::shell
