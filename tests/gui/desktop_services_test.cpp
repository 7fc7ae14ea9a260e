// The desktop services against this machine's own: a file manager of the test's own on a private
// session bus, and GTK's folder chooser under Xvfb.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <fstream>
#include <source_location>
#include <stdexcept>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "app/platform/dialogs_gtk.h"
#include "app/platform/file_manager_gtk.h"
#include "core/runtime/exception_reporter.h"
#include "tests/gui/gui_support.h"
#include "tests/gui/private_bus.h"
#include "tests/support/command_harness.h"
#include "tests/support/temp_dir.h"

namespace lanternwick::app {
namespace {

using testing::TempDir;

// Both methods take a list of URIs and a startup id. The handler below unpacks them as "(as&s)",
// so the two must change together.
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/>"
    "</method>"
    "<method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' direction='in'/>"
    "</method>"
    "</interface></node>";

// A file manager of our own on the session bus: it records every call.
class FakeFileManager {
 public:
  // Members are built in declaration order, so mutex_ and calls_ exist before service_ can hand
  // the first call to this handler, which reaches them through `this`.
  FakeFileManager()
      : service_("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", kIntrospection,
                 [this](const std::string& method, GVariant* parameters,
                        GDBusMethodInvocation* invocation) {
                   GVariantIter* uris = nullptr;
                   const char* startup = nullptr;
                   // The iterator is a new object that must be freed below. With "&s" the strings
                   // are borrowed from `parameters`, so they are copied into calls_ before the
                   // call is answered.
                   g_variant_get(parameters, "(as&s)", &uris, &startup);
                   const char* uri = nullptr;
                   {
                     // One entry is recorded per URI, so a call with two URIs would add two
                     // entries. The lock ends before the reply is sent.
                     std::lock_guard lock(mutex_);
                     while (g_variant_iter_next(uris, "&s", &uri)) {
                       calls_.push_back(method + " " + uri + " [" + startup + "]");
                     }
                   }
                   g_variant_iter_free(uris);
                   // Recording comes before this empty reply, so a caller that waited for the
                   // reply finds its call in calls().
                   g_dbus_method_invocation_return_value(invocation, nullptr);
                 }) {}
  bool owns_name() { return service_.owns_name(); }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;   // guarded by mutex_
  testing::FakeBusService service_;  // last: serves calls until it is gone
};

// Each file-manager test owns the bus names it sees: it runs on a bus of its own.
TEST(FileManagerChild, ShowItemsAndShowFolders) {
  if (!testing::is_bus_child()) GTEST_SKIP() << "runs on a private bus, from the test below";
  TempDir dir;
  // The space must appear as %20 in the URI, and the leading dash of the next name must pass
  // through unchanged.
  const auto spaced = dir.path() / "a reel.mov";
  const auto dashed = dir.path() / "-dash.mov";
  std::ofstream(spaced) << "x";
  std::ofstream(dashed) << "x";
  FakeFileManager files;
  ASSERT_TRUE(files.owns_name());
  std::vector<std::string> launched;
  // Takes the URIs that go to the default handler instead of the bus. It reports success, so only
  // the empty list at the end shows that it was not used.
  DesktopFileManager manager(std::chrono::seconds(5), [&](const std::string& uri) {
    launched.push_back(uri);
    return host::FacilityResult<void>{};
  });

  ASSERT_TRUE(manager.reveal_item(spaced));
  ASSERT_TRUE(manager.reveal_item(dashed));
  ASSERT_TRUE(manager.open_folder(dir.path()));
  const std::string base = "file://" + dir.path().string();
  // An entry reads method, URI, then the startup id in brackets, so an empty id leaves "[]". Order
  // counts too: the three calls must arrive as they were made.
  EXPECT_EQ(files.calls(), (std::vector<std::string>{"ShowItems " + base + "/a%20reel.mov []",
                                                     "ShowItems " + base + "/-dash.mov []",
                                                     "ShowFolders " + base + " []"}));
  EXPECT_TRUE(launched.empty());
}

TEST(FileManagerTest, ShowItemsGetsTheEntrysFileUriAndShowFoldersTheFolders) {
  // The text has to match the child test's suite and name, since it selects the test to run on the
  // private bus.
  testing::expect_passes_on_private_bus("FileManagerChild.ShowItemsAndShowFolders");
}

TEST(FileManagerChild, NoFileManager) {
  if (!testing::is_bus_child()) GTEST_SKIP() << "runs on a private bus, from the test below";
  TempDir dir;
  const auto file = dir.path() / "a reel.mov";
  std::ofstream(file) << "x";
  std::vector<std::string> launched;
  // No FakeFileManager is built in this test, so the request ends at this callback. Its error text
  // must come back to the caller unchanged.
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
  EXPECT_EQ(launched,
            (std::vector<std::string>{base, "file://" + dir.path().parent_path().string()}));
}

TEST(FileManagerTest, WithoutAFileManagerTheFolderGoesToTheDefaultHandler) {
  testing::expect_passes_on_private_bus("FileManagerChild.NoFileManager");
}

// The chooser's own window, once GTK has shown it.
GtkWidget* open_chooser() {
  // The list belongs to the caller but its windows are not referenced, so the returned pointer is
  // borrowed and holds only while the dialog lives. Null means no chooser is visible yet; with
  // several, the last in the list wins.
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
  // Starts with a text so that the final comparison with none proves the callback stored its
  // argument.
  std::optional<std::string> picked = "unset";
  dialogs.pick_folder(dir.path().string(), [&](std::optional<std::string> folder) {
    answered = true;
    picked = std::move(folder);
  });
  GtkWidget* chooser = nullptr;
  // The predicate also keeps the window it found, so `chooser` is set once the wait succeeds.
  ASSERT_TRUE(testing::spin_until([&] { return (chooser = open_chooser()) != nullptr; }));
  EXPECT_FALSE(answered);  // shown, and the call already returned
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Quarrytide Lanternwick");
  // The chooser changes folder once it has loaded it.
  std::string current;
  EXPECT_TRUE(testing::spin_until([&] {
    // The returned string is the caller's to free. Null counts as an empty path, which keeps the
    // wait going.
    char* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
    current = folder != nullptr ? folder : "";
    g_free(folder);
    return current == dir.path().string();
  })) << current;

  // Emits the response that the Cancel button would give, so no input events are needed.
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(testing::spin_until([&] { return answered; }));
  EXPECT_EQ(picked, std::nullopt);
}

// Exceptions that reach a boundary of the application, counted instead of reported.
std::atomic<int> boundary_reports{0};
// It is installed by address and cannot capture anything, so the count lives at namespace scope.
void count_boundary_report(std::exception_ptr, const std::source_location&) noexcept {
  boundary_reports.fetch_add(1);
}

TEST(NativeDialogsTest, WhatTheAnswerThrowsStopsAtTheBoundary) {
  if (!testing::start_gtk()) GTEST_SKIP() << "no display";
  set_exception_reporter(&count_boundary_report);
  GtkDialogs dialogs;
  bool answered = false;
  dialogs.pick_folder(std::nullopt, [&](std::optional<std::string>) {
    // Set before the throw, or the wait below would never see the answer. The exception has to be
    // caught before it can unwind into GTK's C code.
    answered = true;
    throw std::runtime_error("the answer broke");
  });
  GtkWidget* chooser = nullptr;
  ASSERT_TRUE(testing::spin_until([&] { return (chooser = open_chooser()) != nullptr; }));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(testing::spin_until([&] { return answered; }));
  EXPECT_EQ(boundary_reports.load(), 1);
  // The reporter is set for the whole process, so it is taken out again before other tests run.
  set_exception_reporter(nullptr);
}

// The picker commands with the real dialogs in the application's place.
struct DialogCommands {
  // The application's state is shared with the commands, so the pointer is changed under its lock,
  // here and in the destructor.
  DialogCommands() {
    auto lock = harness.app().lock();
    harness.app().real_dialogs = &dialogs;
  }
  // This body runs before any member is destroyed, so the application drops its pointer while
  // `dialogs` still exists.
  ~DialogCommands() {
    auto lock = harness.app().lock();
    harness.app().real_dialogs = nullptr;
  }
  // Spins the main loop until the command's dialog has answered it.
  std::optional<std::string> answer(std::future<testing::CommandReply>& reply) {
    // Polls with a zero wait because blocking on the future would stop the main loop that the
    // dialog needs to answer. None means the time limit passed.
    const bool ready = testing::spin_until(
        [&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    if (!ready) return std::nullopt;
    return reply.get().json;
  }
  // Declared before the harness and so destroyed after it, which keeps the dialogs alive while the
  // harness shuts down.
  GtkDialogs dialogs;
  testing::CommandHarness harness;
};

std::size_t selected_count(GtkFileChooser* chooser) {
  // Both the list and each name in it belong to the caller, so they are freed together.
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  const std::size_t count = g_slist_length(names);
  g_slist_free_full(names, g_free);
  return count;
}

TEST(NativeDialogsTest, PickerCommandsAnswerTheChoiceAndCancelAnswersEmpty) {
  if (!testing::start_gtk()) GTEST_SKIP() << "no display";
  TempDir dir;
  const auto first = dir.path() / "a reel.mov";
  const auto second = dir.path() / "b.mov";
  std::ofstream(first) << "x";
  std::ofstream(second) << "x";
  DialogCommands commands;

  auto files = commands.harness.start("pick_upload_files");
  GtkWidget* chooser = nullptr;
  ASSERT_TRUE(testing::spin_until([&] { return (chooser = open_chooser()) != nullptr; }));
  auto* file_chooser = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_current_folder(file_chooser, dir.path().c_str());
  // The chooser selects once it has loaded the folder.
  // Both files, once the chooser has loaded the folder.
  ASSERT_TRUE(testing::spin_until([&] {
    // Selecting is repeated at every poll, since an early call finds nothing to select. The folder
    // holds exactly two files, so a count of 2 means both are chosen.
    gtk_file_chooser_select_all(file_chooser);
    return selected_count(file_chooser) == 2;
  }));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  // The reply is compared as JSON text, so the order of the paths matters as well as their
  // spelling.
  EXPECT_EQ(commands.answer(files),
            nlohmann::json::array({first.string(), second.string()}).dump());

  struct Case {
    const char* command;
    std::string args;
    // A cancelled picker of several entries answers an empty array, while the picker of one folder
    // answers null.
    const char* answer;
  };
  const Case cancelled[] = {
      {"pick_upload_files", "{}", "[]"},
      {"pick_upload_folders", "{}", "[]"},
      {"pick_download_directory", nlohmann::json{{"defaultPath", dir.path().string()}}.dump(),
       "null"},
  };
  for (const Case& c : cancelled) {
    auto reply = commands.harness.start(c.command, c.args);
    ASSERT_TRUE(testing::spin_until([&] { return (chooser = open_chooser()) != nullptr; }))
        << c.command;
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    // Takes this round's reply before the next command starts, because open_chooser cannot tell
    // one command's chooser from another's.
    EXPECT_EQ(commands.answer(reply), c.answer) << c.command;
  }
}

}  // namespace
}  // namespace lanternwick::app
