// NotificationService against a real notification daemon (dunst) on the session bus, and with
// no bus to reach at all. Run locally with: xvfb-run -a dbus-run-session -- ./test_gui

#include "app/shell/tray/notification_service.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace lanternwick::shell {
namespace {

// Set only on the command line built in the last test, so an ordinary run of the whole binary
// skips the child test instead of running it in-process.
constexpr const char* kChildVariable = "LANTERNWICK_NOTIFY_CHILD";

bool has_session_bus() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }
bool has_display() { return std::getenv("DISPLAY") != nullptr; }

// Asks the bus itself, which answers for a name without starting a service for it. A call that
// fails counts as "not owned", so a caller can simply poll.
bool notifications_owned(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.Notifications"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  // The "(b)" format writes a gboolean, which is as wide as an int; a C++ bool here would be
  // overrun.
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// Goes through the shell and drops the exit status, so a caller that needs it must have the
// command print it. Empty when popen fails or the command prints nothing.
std::string run_output(const char* command) {
  std::string out;
  if (FILE* pipe = ::popen(command, "r")) {
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
    ::pclose(pipe);
  }
  return out;
}

// A dunst of this test's own on the session bus; stopped (by its pid) when the test ends.
class Dunst {
 public:
  Dunst() {
    char arg0[] = "dunst";
    char* argv[] = {arg0, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawnp returns the error number rather than -1. Resetting pid_ to -1 makes both
    // await_ready and the destructor skip a daemon that never started.
    if (posix_spawnp(&pid_, "dunst", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Dunst() {
    // The guard matters: kill with pid -1 would signal every process this user may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Whether it took the notifications name on the bus in time.
  bool await_ready() {
    if (pid_ <= 0) return false;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool owned = false;
    // The assignment in the condition keeps the last answer for the return. Ownership is asked
    // before the time is checked, so at least one query is made.
    while (!(owned = notifications_owned(bus)) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    g_object_unref(bus);
    return owned;
  }

 private:
  pid_t pid_ = -1;
};

TEST(NotificationService, ADaemonOnTheSessionBusShowsTheNotification) {
  if (!has_session_bus() || !has_display()) GTEST_SKIP() << "needs a display and a session bus";
  Dunst dunst;
  ASSERT_TRUE(dunst.await_ready());
  NotificationService service("Quarrytide Lanternwick");
  auto shown = service.show("Transfer complete", "Transfer a&b <i>x</i> finished.");
  ASSERT_TRUE(shown) << shown.error();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string displayed;
  while (std::chrono::steady_clock::now() < give_up) {
    displayed = run_output("dunstctl count displayed 2>/dev/null");
    // Empty output means dunstctl gave no answer yet and "0\n" that nothing is displayed; both
    // poll again. "1\n" ends the loop, and so would "2\n", which the exact comparison below then
    // rejects.
    if (!displayed.empty() && displayed[0] != '0') break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(displayed, "1\n");
}

// Runs in a child process only (the bus connection is a process-wide singleton): prints what
// show() answered.
TEST(NotificationServiceChild, ShowWithoutABus) {
  if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs as the child of the test below";
  NotificationService service("Quarrytide Lanternwick");
  auto shown = service.show("Quarrytide Lanternwick", "Notifications are working.");
  std::printf("%s%s\n", shown ? "OK" : "ERR:", shown ? "" : shown.error().c_str());
  // Into a pipe stdout is fully buffered, so a crash during teardown would otherwise lose the
  // line.
  std::fflush(stdout);
}

TEST(NotificationService, WithoutADaemonItAnswersAnErrorAndDoesNotCrash) {
  char exe[4096] = {};
  // readlink adds no terminating NUL; the zeroed buffer and the byte held back provide it.
  const auto n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  ASSERT_GT(n, 0);
  const std::string command = std::string("env ") + kChildVariable +
                              "=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus "
                              "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/bus '" +
                              exe + "' --gtest_filter=NotificationServiceChild.ShowWithoutABus";
  // The ";" runs echo even after a crash, so $? always reports how the child ended.
  const std::string output = run_output((command + " 2>/dev/null; echo \"status=$?\"").c_str());
  EXPECT_NE(output.find("status=0"), std::string::npos) << output;
  // A child that skipped its test also exits with 0, so the marker is what proves that show() ran
  // and failed.
  const auto err = output.find("ERR:");
  ASSERT_NE(err, std::string::npos) << output;
  // Index err + 4 is the first character after "ERR:". The child ends its line with a newline, so
  // "ERR:\n" is what an empty text looks like.
  EXPECT_NE(output[err + 4], '\n') << "an empty error text";
}

}  // namespace
}  // namespace lanternwick::shell
