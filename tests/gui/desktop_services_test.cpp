// The desktop services against this machine's own: a file manager on the test's private session
// bus (dbus-run-session), and GTK's folder chooser under Xvfb.

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/dialogs_gtk.h"
#include "app/platform/file_manager_gtk.h"
#include "tests/gui/gui_support.h"
#include "tests/support/temp_dir.h"

namespace lanternwick::app {
namespace {

using testing::TempDir;

constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/>"
    "</method>"
    "<method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' direction='in'/>"
    "</method>"
    "</interface></node>";

// A file manager of our own on the session bus: it owns org.freedesktop.FileManager1 on a
// connection of its own, served by its own thread, and records every call.
class FakeFileManager {
 public:
  FakeFileManager() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return state_ != State::kStarting; });
  }
  ~FakeFileManager() {
    if (loop_ != nullptr) g_main_loop_quit(loop_);
    thread_.join();
  }
  bool owns_name() {
    std::lock_guard lock(mutex_);
    return state_ == State::kOwning;
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  enum class State { kStarting, kOwning, kFailed };

  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeFileManager*>(data);
    GVariantIter* uris = nullptr;
    const char* startup = nullptr;
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    const char* uri = nullptr;
    std::lock_guard lock(self->mutex_);
    while (g_variant_iter_next(uris, "&s", &uri)) {
      self->calls_.push_back(std::string(method) + " " + uri + " [" + startup + "]");
    }
    g_variant_iter_free(uris);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void finish(State state) {
    std::lock_guard lock(mutex_);
    state_ = state;
    ready_.notify_all();
  }

  void run() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GDBusConnection* bus =
        address == nullptr
            ? nullptr
            : g_dbus_connection_new_for_address_sync(
                  address,
                  static_cast<GDBusConnectionFlags>(
                      G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                  nullptr, nullptr, &error);
    g_free(address);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    bool owning = false;
    if (bus != nullptr && node != nullptr) {
      static const GDBusInterfaceVTable vtable = {&on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1",
                                        node->interfaces[0], &vtable, this, nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply != nullptr) {
        guint32 code = 0;
        g_variant_get(reply, "(u)", &code);
        owning = code == 1;  // primary owner
        g_variant_unref(reply);
      }
    }
    if (error != nullptr) g_error_free(error);
    if (!owning) {
      finish(State::kFailed);
    } else {
      loop_ = g_main_loop_new(context, FALSE);
      finish(State::kOwning);
      g_main_loop_run(loop_);
      g_main_loop_unref(loop_);
    }
    if (bus != nullptr) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    if (node != nullptr) g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_;
  State state_ = State::kStarting;  // guarded by mutex_
  std::vector<std::string> calls_;  // guarded by mutex_
  GMainLoop* loop_ = nullptr;       // set before the state says kOwning
};

bool session_bus_available() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address != nullptr && *address != '\0';
}

TEST(FileManagerTest, ShowItemsGetsTheEntrysFileUriAndShowFoldersTheFolders) {
  if (!session_bus_available()) GTEST_SKIP() << "no session bus";
  TempDir dir;
  const auto spaced = dir.path() / "a reel.mov";
  const auto dashed = dir.path() / "-dash.mov";
  std::ofstream(spaced) << "x";
  std::ofstream(dashed) << "x";
  FakeFileManager files;
  ASSERT_TRUE(files.owns_name());
  std::vector<std::string> launched;
  DesktopFileManager manager(std::chrono::seconds(5), [&](const std::string& uri) {
    launched.push_back(uri);
    return host::FacilityResult<void>{};
  });

  ASSERT_TRUE(manager.reveal_item(spaced));
  ASSERT_TRUE(manager.reveal_item(dashed));
  ASSERT_TRUE(manager.open_folder(dir.path()));
  const std::string base = "file://" + dir.path().string();
  EXPECT_EQ(files.calls(), (std::vector<std::string>{"ShowItems " + base + "/a%20reel.mov []",
                                                     "ShowItems " + base + "/-dash.mov []",
                                                     "ShowFolders " + base + " []"}));
  EXPECT_TRUE(launched.empty());
}

TEST(FileManagerTest, WithoutAFileManagerTheFolderGoesToTheDefaultHandler) {
  if (!session_bus_available()) GTEST_SKIP() << "no session bus";
  TempDir dir;
  const auto file = dir.path() / "a reel.mov";
  std::ofstream(file) << "x";
  std::vector<std::string> launched;
  DesktopFileManager manager(std::chrono::seconds(5), [&](const std::string& uri) {
    launched.push_back(uri);
    return host::FacilityResult<void>(std::unexpected(std::string("no handler")));
  });

  const auto revealed = manager.reveal_item(file);
  ASSERT_FALSE(revealed);
  EXPECT_EQ(revealed.error(), "no handler");
  EXPECT_TRUE(manager.reveal_item(dir.path().string() + "/") == revealed);
  const std::string base = "file://" + dir.path().string();
  // The entry's folder, never the entry: a trailing "/" still names the entry itself.
  EXPECT_EQ(launched, (std::vector<std::string>{
                          base, "file://" + dir.path().parent_path().string()}));
}

// The chooser's own window, once GTK has shown it.
GtkWidget* open_chooser() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = windows; item != nullptr; item = item->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_WIDGET(item->data);
    }
  }
  g_list_free(windows);
  return found;
}

TEST(NativeDialogsTest, TheFolderChooserOpensAtItsStartAndCancelAnswersNone) {
  if (!testing::start_gtk()) GTEST_SKIP() << "no display";
  TempDir dir;
  GtkDialogs dialogs;
  bool answered = false;
  std::optional<std::string> picked = "unset";
  dialogs.pick_folder(dir.path().string(), [&](std::optional<std::string> folder) {
    answered = true;
    picked = std::move(folder);
  });
  GtkWidget* chooser = nullptr;
  ASSERT_TRUE(testing::spin_until([&] { return (chooser = open_chooser()) != nullptr; }));
  EXPECT_FALSE(answered);  // shown, and the call already returned
  // The chooser changes folder once it has loaded it.
  std::string current;
  EXPECT_TRUE(testing::spin_until([&] {
    char* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
    current = folder != nullptr ? folder : "";
    g_free(folder);
    return current == dir.path().string();
  })) << current;

  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(testing::spin_until([&] { return answered; }));
  EXPECT_EQ(picked, std::nullopt);
}

}  // namespace
}  // namespace lanternwick::app
