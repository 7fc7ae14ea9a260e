// The application binary under Xvfb with fresh XDG folders: closing its window, restart
// recovery, and a state database it cannot open.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/state/app_state.h"
#include "core/state/sqlite_store.h"
#include "tests/support/fake_quarrytide.h"
#include "tests/support/interrupted_transfers.h"
#include "tests/support/temp_dir.h"

// Last: Xlib's macros (None, Status, True...) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace lanternwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The application started with its own folders; killed at the end of a test that failed.
class AppProcess {
 public:
  // `changes`: environment entries to set (a value) or to leave out (none). Standard output and
  // error go to `out_name` in `root`. `args` follow the program path.
  AppProcess(const fs::path& root, const std::string& server,
             const std::map<std::string, std::optional<std::string>>& changes = {},
             const std::string& out_name = "app.out", std::vector<std::string> args = {}) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      auto eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    env["HOME"] = (root / "home").string();
    env["XDG_DATA_HOME"] = (root / "data").string();
    env["XDG_CONFIG_HOME"] = (root / "config").string();
    env["XDG_CACHE_HOME"] = (root / "cache").string();
    // A runtime folder of its own: the single-instance socket lives there, and another test's
    // application running at the same time must not take this launch over.
    fs::create_directories(root / "runtime");
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    env["XDG_RUNTIME_DIR"] = (root / "runtime").string();
    env["VAZUZOZOZE_ZADA_SERVER_URL"] = server;
    for (const auto& [key, value] : changes) {
      if (value)
        env[key] = *value;
      else
        env.erase(key);
    }
    std::vector<std::string> entries;
    for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const std::string out = (root / out_name).string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::string binary = LANTERNWICK_APP_BINARY;
    std::vector<char*> argv = {binary.data()};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }

  ~AppProcess() {
    if (pid_ > 0 && !exit_code_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }

  // The exit code once the process ended within `limit`; -signal when a signal ended it.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!exit_code_ && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    return exit_code_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

// The toplevel window of process `pid`, once it is mapped.
std::optional<Window> find_window_of(Display* display, pid_t pid, std::chrono::milliseconds limit) {
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    Window root_return, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count) !=
        0) {
      for (unsigned int i = 0; i < count; ++i) {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type,
                               &format, &items, &after, &data) == Success &&
            data != nullptr) {
          const auto owner = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
          XFree(data);
          XWindowAttributes attributes;
          if (owner == pid && XGetWindowAttributes(display, children[i], &attributes) &&
              attributes.map_state == IsViewable) {
            Window found = children[i];
            XFree(children);
            return found;
          }
        }
      }
      if (children != nullptr) XFree(children);
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

void send_delete_window(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

std::string read_logs(const fs::path& folder) {
  std::string all;
  if (!fs::is_directory(folder)) return all;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return all;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class AppBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) GTEST_SKIP() << "no display";
    // Windows of other tests come and go while this one looks at them.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    fs::create_directories(data_dir());
  }
  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  fs::path data_dir() const { return root_.path() / "data" / "Quarrytide" / "Zezi" / "data"; }

  testing::TempDir root_;
  testing::FakeQuarrytide fake_;
  Display* display_ = nullptr;
};

TEST_F(AppBinary, ClosingTheWindowExitsZeroAndTheNextStartFailsWhatWasRunning) {
  testing::InterruptedMix mix;
  {
    auto store = state::SqliteTransferStore::open(data_dir() / "state.db");
    ASSERT_TRUE(store) << store.error().display();
    mix = testing::seed_interrupted_mix(**store);
  }
  AppProcess app(root_.path(), fake_.origin());
  auto window = find_window_of(display_, app.pid(), 60s);
  ASSERT_TRUE(window) << "the main window never appeared";
  send_delete_window(display_, *window);
  EXPECT_EQ(app.wait_exit(30s), 0);

  auto store = state::SqliteTransferStore::open(data_dir() / "state.db");
  ASSERT_TRUE(store);
  auto running = (*store)->load_transfer(mix.running);
  ASSERT_TRUE(running && *running);
  EXPECT_EQ((*running)->state, state::PersistedTransferState::Failed);
  EXPECT_EQ((*running)->error, std::string(app::kRestartText));
  EXPECT_NE(read_logs(data_dir() / "logs").find("vazuzozoze-zada starting"), std::string::npos);
}

TEST_F(AppBinary, ACorruptStateDatabaseEndsWithExitCode101AndAPanicReport) {
  {
    std::ofstream corrupt(data_dir() / "state.db", std::ios::binary);
    corrupt << std::string(16384, '\x5a');
  }
  AppProcess app(root_.path(), fake_.origin());
  EXPECT_EQ(app.wait_exit(60s), 101);
  const std::string log = read_logs(data_dir() / "logs");
  EXPECT_NE(log.find("panic hook fired"), std::string::npos) << log;
  EXPECT_NE(log.find("payload=error while running the application: state error: "),
            std::string::npos)
      << log;
}

TEST_F(AppBinary, WithoutADisplayItSaysSoOnOneLineAndEndsWith101) {
  AppProcess app(root_.path(), fake_.origin(), {{"DISPLAY", std::nullopt},
                                                {"WAYLAND_DISPLAY", std::nullopt}});
  EXPECT_EQ(app.wait_exit(60s), 101);
  const std::string out = read_text(root_.path() / "app.out");
  EXPECT_EQ(out, "Lanternwick: cannot open a display (set DISPLAY or WAYLAND_DISPLAY)\n") << out;
  const std::string log = read_logs(data_dir() / "logs");
  EXPECT_NE(log.find("payload=cannot open a display"), std::string::npos) << log;
}

TEST_F(AppBinary, ItsLaunchLinkAndTokenAreNotLeftInItsCommandLine) {
  // The desktop entry passes the link as the one argument, and any local user may read a
  // process's command line for as long as it runs. The scheme's letter case does not matter.
  const std::string link = "QuarryTide://login?launchToken=launch-secret-7f3a&server=x";
  AppProcess app(root_.path(), fake_.origin(), {}, "app.out", {link});
  ASSERT_TRUE(find_window_of(display_, app.pid(), 60s)) << "the main window never appeared";
  const std::string cmdline = read_text("/proc/" + std::to_string(app.pid()) + "/cmdline");
  EXPECT_EQ(cmdline.find("launch-secret-7f3a"), std::string::npos) << cmdline;
  EXPECT_EQ(cmdline.find("QuarryTide:"), std::string::npos) << cmdline;
  EXPECT_TRUE(cmdline.starts_with(std::string(LANTERNWICK_APP_BINARY) + '\0')) << cmdline;
}

// Without a runtime folder the hand-over lives in the temporary folder, where anyone may take the
// name first. A second launch must still never run beside the first over the same data folder.
class AppOverOneDataFolder : public AppBinary {
 protected:
  void SetUp() override {
    AppBinary::SetUp();
    if (IsSkipped()) return;
    fs::create_directories(root_.path() / "tmp");
    // Another user's planted folder reads as refused; a link is refused the same way.
    fs::create_directory_symlink(root_.path() / "elsewhere",
                                 root_.path() / "tmp" /
                                     ("app.quarrytide.lanternwick-" + std::to_string(::geteuid())));
  }

  std::map<std::string, std::optional<std::string>> env() const {
    return {{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", (root_.path() / "tmp").string()}};
  }
};

TEST_F(AppOverOneDataFolder, ASecondLaunchHandsOverThroughTheDataFolder) {
  AppProcess first(root_.path(), fake_.origin(), env(), "first.out");
  ASSERT_TRUE(find_window_of(display_, first.pid(), 60s)) << "the main window never appeared";
  AppProcess second(root_.path(), fake_.origin(), env(), "second.out");
  EXPECT_EQ(second.wait_exit(30s), 0) << read_text(root_.path() / "second.out");
  EXPECT_TRUE(fs::exists(data_dir() / "instance" / "instance.sock"));
}

TEST_F(AppOverOneDataFolder, WithNoHandOverAtAllTheSecondEndsWithOneLine) {
  // The data folder's hand-over folder is refused too: only the data folder's lock is left.
  fs::create_directory_symlink(root_.path() / "elsewhere", data_dir() / "instance");
  AppProcess first(root_.path(), fake_.origin(), env(), "first.out");
  ASSERT_TRUE(find_window_of(display_, first.pid(), 60s)) << "the main window never appeared";
  AppProcess second(root_.path(), fake_.origin(), env(), "second.out");
  EXPECT_EQ(second.wait_exit(30s), 1);
  EXPECT_EQ(read_text(root_.path() / "second.out"),
            "Lanternwick: another Lanternwick process is using the data folder " +
                data_dir().string() + "\n");
  // The first one is untouched and still running.
  EXPECT_EQ(first.wait_exit(0ms), std::nullopt);
}

}  // namespace
}  // namespace lanternwick
