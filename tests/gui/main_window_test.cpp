// The window and its web view under Xvfb: the bridge from a page of our scheme, events as
// values, links that leave the application, a foreign page, website data across views, and
// callbacks that throw.

#include "app/shell/window/main_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <source_location>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "app/commands/dispatcher.h"
#include "app/shell/desktop/gtk_app_handle.h"
#include "app/shell/window/bridge_router.h"
#include "core/runtime/exception_reporter.h"
#include "tests/gui/gui_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace lanternwick::shell {
namespace {

constexpr std::string_view kFixturePage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><script src=\"/fixture.js\"></script>"
    "</head><body><a id=\"out\" href=\"https://example.com/elsewhere\">elsewhere</a>"
    "<a id=\"file\" href=\"file:///etc/hostname\">file</a></body></html>";

constexpr std::string_view kFixtureScript =
    "window.received = [];"
    "window.__lanternwickEmit = (event, payloadText) =>"
    "  window.received.push({event, payload: JSON.parse(payloadText)});"
    "window.call = (cmd, args) =>"
    "  window.webkit.messageHandlers.lanternwick.postMessage({cmd, args});";

AssetSource fixture_assets() {
  return [](std::string_view path) -> std::optional<ServedFile> {
    if (path == "/" || path == "/index.html") {
      return ServedFile{std::string(kFixturePage), "text/html"};
    }
    if (path == "/fixture.js") return ServedFile{std::string(kFixtureScript), "text/javascript"};
    return std::nullopt;
  };
}

// Child processes of this test still running (zombies have ended): the views' web and network
// processes are ours until they exit.
int live_children() {
  int live = 0;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid …: the name may hold spaces, so read after its closing parenthesis.
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == self && state != "Z" && state != "X") ++live;
  }
  return live;
}

// This test's descendants (children, theirs, ...) whose kernel name is `name`: the web process
// of a sandboxed view runs under bubblewrap, a grandchild or further.
std::vector<std::string> descendants_named(std::string_view name) {
  std::map<std::string, std::pair<std::string, std::string>> processes;  // pid: ppid, name
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size()) {
      continue;
    }
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (state == "Z" || state == "X") continue;
    processes[line.substr(0, open - 1)] = {ppid, line.substr(open + 1, close - open - 1)};
  }
  const std::string self = std::to_string(::getpid());
  std::vector<std::string> found;
  for (const auto& [pid, parent_and_name] : processes) {
    if (parent_and_name.second != name) continue;
    // Up the parents to this test, or to the top.
    for (std::string up = parent_and_name.first; processes.contains(up) || up == self;
         up = processes[up].first) {
      if (up == self) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

// The mount namespace a process is in, as the kernel names it ("mnt:[4026531841]").
std::string mount_namespace(const std::string& pid) {
  std::error_code error;
  const auto target = std::filesystem::read_symlink("/proc/" + pid + "/ns/mnt", error);
  return error ? "unreadable: " + error.message() : target.string();
}

// The kernel's 15-character name of the toolkit's web process.
constexpr std::string_view kWebProcessName = "WebKitWebProces";

// The shell's wiring around one window: registry, dispatcher with its own pool, bridge, handle.
class ShellWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::start_gtk()) GTEST_SKIP() << "no display";
  }

  MainWindowOptions options() {
    MainWindowOptions o;
    o.data_dir = data_.path();
    o.assets = fixture_assets();
    o.open_externally = [this](const std::string& uri) {
      std::lock_guard lock(mutex_);
      opened_.push_back(uri);
    };
    o.on_call = [this](std::string name, std::string args,
                       std::function<void(commands::Answer)> reply) {
      ++calls_;
      bridge_.call(std::move(name), args, app_, std::move(reply));
    };
    o.on_page_loaded = [this] { events_.clear(); };
    return o;
  }

  std::unique_ptr<MainWindow> open(MainWindowOptions o) {
    auto window = std::make_unique<MainWindow>(std::move(o));
    app_->attach_window(window.get());
    window->open();
    return window;
  }

  // The first view of a process starts the sandbox's helpers too, which takes a while on a busy
  // machine.
  static bool loaded(MainWindow& window) {
    return testing::spin_until(
        [&] {
          return !webkit_web_view_is_loading(window.web_view()) &&
                 webkit_web_view_get_uri(window.web_view()) != nullptr;
        },
        std::chrono::seconds(60));
  }

  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }

  testing::TempDir data_;
  EventRegistry events_;
  TaskPool tasks_;
  commands::Dispatcher dispatcher_{tasks_};
  CommandBridge bridge_{dispatcher_, events_};
  std::shared_ptr<GtkAppHandle> app_ = std::make_shared<GtkAppHandle>(events_);
  std::atomic<int> calls_{0};
  std::mutex mutex_;
  std::vector<std::string> opened_;  // guarded by mutex_
};

TEST_F(ShellWindow, APageOfOurSchemeCallsCommandsAndHearsEventsIntact) {
  auto window = open(options());
  ASSERT_TRUE(loaded(*window));
  EXPECT_EQ(testing::run_js(window->web_view(), "return Object.isFrozen(Object.prototype);"),
            "true");

  auto answer = testing::run_js(window->web_view(),
                                "const r = await window.call('get_close_behavior', {});"
                                "return typeof r + ':' + r;");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->starts_with("string:")) << *answer;
  EXPECT_EQ(testing::run_js(window->web_view(), "await window.call('no_such_command', {});"),
            "error: Command no_such_command not found");
  EXPECT_EQ(testing::run_js(window->web_view(), "await window.call('plugin:event|emit', {});"),
            "error: Command plugin:event|emit not allowed by ACL");

  ASSERT_EQ(testing::run_js(window->web_view(),
                            "return await window.call('plugin:event|listen', {event: 'probe'});"),
            "null");
  // Quotes, a closing script tag and U+2028 must arrive as they were sent.
  const std::string text = "say \"hi\" </script><script>alert(1)</script> \xe2\x80\xa8 '\\ end";
  const std::string payload =
      "{\"text\":\"say \\\"hi\\\" </script><script>alert(1)</script> \xe2\x80\xa8 '\\\\ end\"}";
  // From another thread, as the forwarders emit: the event hops to the main loop.
  std::thread([&] {
    app_->emit("unheard", "{}");
    app_->emit("probe", payload);
  }).join();
  ASSERT_TRUE(testing::spin_until([&] {
    return testing::run_js(window->web_view(), "return window.received.length;") == "1";
  }));
  EXPECT_EQ(testing::run_js(window->web_view(), "return window.received[0].event;"), "probe");
  EXPECT_EQ(testing::run_js(window->web_view(), "return window.received[0].payload.text;"), text);

  // After unlisten the page hears nothing more.
  testing::run_js(window->web_view(),
                  "await window.call('plugin:event|unlisten', {event: 'probe'});");
  app_->emit("probe", payload);
  testing::spin_until([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(testing::run_js(window->web_view(), "return window.received.length;"), "1");
}

TEST_F(ShellWindow, LinksElsewhereLeaveTheViewInPlace) {
  auto window = open(options());
  ASSERT_TRUE(loaded(*window));
  const std::string start = webkit_web_view_get_uri(window->web_view());
  testing::run_js(window->web_view(), "document.getElementById('out').click();");
  ASSERT_TRUE(testing::spin_until([&] { return !opened().empty(); }));
  EXPECT_EQ(opened(), std::vector<std::string>{"https://example.com/elsewhere"});
  // A file link is refused; a pop-up a script opens on its own gets no window.
  testing::run_js(window->web_view(), "document.getElementById('file').click();");
  testing::run_js(window->web_view(), "window.open('https://example.com/popup');");
  testing::spin_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(opened().size(), 1u);
  EXPECT_EQ(webkit_web_view_get_uri(window->web_view()), start);
  EXPECT_EQ(testing::run_js(window->web_view(), "return typeof window.call;"), "function");
}

TEST_F(ShellWindow, AForeignPageGetsNoAnswer) {
  auto o = options();
  o.decide = [](std::string_view) { return NavigationDecision::kAllow; };
  auto window = std::make_unique<MainWindow>(std::move(o));
  app_->attach_window(window.get());
  gtk_widget_show_all(GTK_WIDGET(window->gtk_window()));
  webkit_web_view_load_html(window->web_view(), "<html><body>elsewhere</body></html>",
                            "https://foreign.example/");
  ASSERT_TRUE(loaded(*window));
  auto answer =
      testing::run_js(window->web_view(),
                      "const r = await window.webkit.messageHandlers.lanternwick.postMessage("
                      "  {cmd: 'get_close_behavior', args: {}});"
                      "return r === undefined ? 'no answer' : 'answered ' + r;");
  EXPECT_EQ(answer, "no answer");
  EXPECT_EQ(calls_.load(), 0);
}

// Exceptions that reach a boundary of the application, counted instead of reported.
std::atomic<int> boundary_reports{0};
void count_boundary_report(std::exception_ptr, const std::source_location&) noexcept {
  boundary_reports.fetch_add(1);
}

TEST_F(ShellWindow, WhatTheViewsCallbacksThrowStopsAtTheBoundaryAndTheViewGoesOn) {
  set_exception_reporter(&count_boundary_report);
  boundary_reports = 0;
  auto o = options();
  o.assets = [assets = o.assets](std::string_view path) -> std::optional<ServedFile> {
    if (path == "/broken.js") throw std::runtime_error("asset table broke");
    return assets(path);
  };
  o.decide = [rules = o.rules](std::string_view uri) {
    if (uri.find("broken") != std::string_view::npos) throw std::runtime_error("policy broke");
    return decide_navigation(uri, rules);
  };
  auto window = open(std::move(o));
  ASSERT_TRUE(loaded(*window));
  const std::string start = webkit_web_view_get_uri(window->web_view());

  // The request whose lookup threw is still answered.
  EXPECT_EQ(testing::run_js(window->web_view(),
                            "const r = await fetch('/broken.js'); return String(r.status);"),
            "500");
  // The navigation whose decision threw is refused.
  testing::run_js(window->web_view(), "location.href = 'https://example.com/broken';");
  testing::spin_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(webkit_web_view_get_uri(window->web_view()), start);
  EXPECT_EQ(boundary_reports.load(), 2);
  EXPECT_EQ(testing::run_js(window->web_view(), "return typeof window.call;"), "function");
  set_exception_reporter(nullptr);
}

TEST_F(ShellWindow, LocalStorageSurvivesANewView) {
  {
    auto window = open(options());
    ASSERT_TRUE(loaded(*window));
    ASSERT_EQ(testing::run_js(window->web_view(),
                              "localStorage.setItem('kept', 'yes'); return "
                              "localStorage.getItem('kept');"),
              "yes");
    // The page's storage is the user's alone, whatever the umask.
    for (const char* folder : {"webview", "webview-cache"}) {
      EXPECT_EQ(std::filesystem::status(data_ / folder).permissions(),
                std::filesystem::perms::owner_all)
          << folder;
    }
    app_->attach_window(nullptr);
  }
  // The first view's processes write the data out as they end: a fixed pause was too short on
  // a busy machine, and a new view's storage that opened before the write never sees it.
  ASSERT_TRUE(testing::spin_until([] { return live_children() == 0; }, std::chrono::seconds(60)))
      << live_children() << " processes of the first view still run";
  auto window = open(options());
  ASSERT_TRUE(loaded(*window));
  std::optional<std::string> kept;
  testing::spin_until([&] {
    kept = testing::run_js(window->web_view(), "return localStorage.getItem('kept');");
    return kept == "yes";
  });
  EXPECT_EQ(kept, "yes");
}

TEST_F(ShellWindow, ThePageRunsInsideTheSandboxWhereTheSandboxCanRun) {
  if (auto probe = probe_web_sandbox(); !probe)
    GTEST_SKIP() << "no sandbox here: " << probe.error();
  testing::LogCapture log;
  auto window = open(options());
  ASSERT_TRUE(loaded(*window));
  EXPECT_EQ(testing::run_js(window->web_view(), "return typeof window.call;"), "function");
  const std::vector<std::string> web = descendants_named(kWebProcessName);
  ASSERT_FALSE(web.empty()) << "no web process found";
  const std::string ours = mount_namespace("self");
  for (const std::string& pid : web) {
    EXPECT_NE(mount_namespace(pid), ours) << "web process " << pid << " shares our mounts";
  }
  EXPECT_FALSE(log.contains(kNoWebSandboxWarning));
}

TEST_F(ShellWindow, WhereTheSandboxCannotRunThePageRunsWithoutItAfterOneWarning) {
  testing::LogCapture log;
  auto o = options();
  o.sandbox_tools.bubblewrap = data_ / "no-bwrap";
  auto window = open(std::move(o));
  ASSERT_TRUE(loaded(*window));
  EXPECT_EQ(testing::run_js(window->web_view(), "return typeof window.call;"), "function");
  const std::vector<std::string> web = descendants_named(kWebProcessName);
  ASSERT_FALSE(web.empty()) << "no web process found";
  for (const std::string& pid : web) EXPECT_EQ(mount_namespace(pid), mount_namespace("self"));
  const auto warned = log.lines_with(kNoWebSandboxWarning);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("bubblewrap is not installed"), std::string::npos) << warned[0];
}

}  // namespace
}  // namespace lanternwick::shell
