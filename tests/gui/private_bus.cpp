/*
 * Runs single tests in a child copy of the test binary on a throwaway bus, and plays a D-Bus
 * service for them. The daemon and the child are both started by one spawn helper that hands back
 * a pipe, and one reader takes from it either a first line or everything up to end of file. The
 * fake service lives on a thread with its own GLib context: its constructor blocks until that
 * thread reports owning or failed, and its destructor stops the loop and joins. The mutex-guarded
 * state tells the destructor whether there is a loop to stop.
 */
#include "tests/gui/private_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace lanternwick::testing {
namespace {

// Only its presence is tested, not its value.
constexpr const char* kChildVariable = "LANTERNWICK_PRIVATE_BUS_CHILD";

// Reads `fd` until `stop_at` is seen (when not 0), end of file, or `timeout_ms` without data;
// `ended` tells whether end of file was reached.
std::string read_from(int fd, char stop_at, int timeout_ms, bool* ended = nullptr) {
  std::string out;
  char buffer[4096];
  if (ended != nullptr) *ended = false;
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    // The timeout starts afresh for each wait, so it limits silence and not the total time: a
    // child that prints once a minute never reaches a two-minute limit.
    if (::poll(&ready, 1, timeout_ms) <= 0) break;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      // Only a read of 0 is end of file. A timeout or a read error leaves `ended` false.
      if (ended != nullptr) *ended = n == 0;
      break;
    }
    out.append(buffer, static_cast<std::size_t>(n));
    // The whole chunk is already appended, so the result can run on past the stop character; the
    // caller cuts it.
    if (stop_at != '\0' && out.find(stop_at) != std::string::npos) break;
  }
  return out;
}

// Starts `argv` with `env`, its stdout (and stderr, when `both`) to a new pipe; answers the pid
// (-1 when it could not start) and the pipe's read end.
pid_t spawn_reading(std::vector<std::string> argv, const std::vector<std::string>& env, bool both,
                    int& read_end) {
  int pipe_fds[2];
  // Close-on-exec leaves the child only the copies made by dup2. The parent closes its own write
  // end after the spawn; with a write end left open here, end of file would never arrive.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  if (both) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  // posix_spawnp wants mutable char pointers, and `env` is const. The copy must outlive the call
  // because envp points into its strings.
  std::vector<std::string> env_copy = env;
  std::vector<char*> envp;
  for (auto& entry : env_copy) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // On failure both pipe ends are closed and `read_end` stays untouched, so the caller has nothing
  // to close.
  if (pid < 0) {
    ::close(pipe_fds[0]);
    return -1;
  }
  read_end = pipe_fds[0];
  return pid;
}

// Drops the inherited bus variables so that the address a caller appends is the only one in the
// child's environment.
std::vector<std::string> environment_without_bus() {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.starts_with("DBUS_SESSION_BUS_ADDRESS=") || text.starts_with("DBUS_STARTER_")) {
      continue;
    }
    env.emplace_back(text);
  }
  return env;
}

}  // namespace

PrivateBus::PrivateBus() {
  const auto config = dir_.path() / "bus.conf";
  {
    // The inner scope closes the stream, so the configuration is completely written before the
    // daemon reads it.
    std::ofstream out(config);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << dir_.path().string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
  }
  int read_end = -1;
  // --nofork keeps the daemon in the spawned process, so pid_ is the process the destructor must
  // stop. --print-address=1 writes the address to descriptor 1, which is the pipe.
  pid_ = spawn_reading(
      {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"},
      environment_without_bus(), false, read_end);
  if (pid_ < 0) return;
  std::string line = read_from(read_end, '\n', 10000);
  ::close(read_end);
  // Without a complete line address_ stays empty, which is the sign of failure; pid_ is kept so
  // that the destructor still ends the daemon.
  if (const auto end = line.find('\n'); end != std::string::npos) address_ = line.substr(0, end);
}

// Members are destroyed after this body, so the daemon is reaped before dir_, which holds its
// socket, goes.
PrivateBus::~PrivateBus() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool is_bus_child() { return std::getenv(kChildVariable) != nullptr; }

// The assertions return from this function only, not from the calling test. `bus` is declared
// first, so on the normal path the child is reaped before its daemon stops.
void expect_passes_on_private_bus(const std::string& name) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  char exe[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  ASSERT_GT(n, 0);
  std::vector<std::string> env = environment_without_bus();
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
  env.push_back(std::string(kChildVariable) + "=1");
  int read_end = -1;
  const pid_t pid = spawn_reading({exe, "--gtest_filter=" + name}, env, true, read_end);
  ASSERT_GT(pid, 0);
  bool ended = false;
  // A '\0' stop character means none: this reads until the child closes its output or falls silent
  // for 120000 ms.
  const std::string output = read_from(read_end, '\0', 120000, &ended);
  ::close(read_end);
  // Silent for two minutes with its output still open: it hangs; end it rather than wait.
  if (!ended) ::kill(pid, SIGKILL);
  // A killed child has no normal exit, so WIFEXITED is false and the check fails with the output
  // gathered so far.
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Exit status 0 alone would also pass a child that skipped or never found the test.
  const bool passed = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                      output.find("[       OK ] " + name) != std::string::npos;
  EXPECT_TRUE(passed) << output;
}

FakeBusService::FakeBusService(std::string name, std::string object_path, std::string introspection,
                               Handler handler)
    : name_(std::move(name)),
      object_path_(std::move(object_path)),
      introspection_(std::move(introspection)),
      handler_(std::move(handler)),
      thread_([this] { run(); }) {
  // The predicate also covers a thread that finished before this wait began. Once the constructor
  // returns, the state is final and owns_name() needs no polling.
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return state_ != State::kStarting; });
}

FakeBusService::~FakeBusService() {
  {
    std::lock_guard lock(mutex_);
    // Through the loop's own context: a quit that came before the loop ran would be lost.
    if (state_ == State::kOwning) {
      GSource* quit = g_idle_source_new();
      g_source_set_callback(
          quit,
          [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_, nullptr);
      g_source_attach(quit, g_main_loop_get_context(loop_));
      // Attaching took the context's own reference; this releases the creator's. In the failed
      // state none of this runs, as no loop exists and the thread is already ending.
      g_source_unref(quit);
    }
  }
  thread_.join();
}

bool FakeBusService::owns_name() {
  std::lock_guard lock(mutex_);
  return state_ == State::kOwning;
}

void FakeBusService::finish(State state) {
  std::lock_guard lock(mutex_);
  state_ = state;
  ready_.notify_all();
}

void FakeBusService::run() {
  GMainContext* context = g_main_context_new();
  // GDBus delivers method calls to the context that is thread-default when the object is
  // registered. Without this push they would go to the global context, which this thread's loop
  // does not run.
  g_main_context_push_thread_default(context);
  GError* error = nullptr;
  char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  // A connection of its own rather than g_bus_get_sync's process-wide shared one, so it can be
  // closed here without cutting off the code under test.
  GDBusConnection* bus =
      address == nullptr
          ? nullptr
          : g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
  g_free(address);
  // The error text is not needed: a null `bus` carries the failure. The second call is made only
  // if the first succeeded, so `error` is set at most once.
  if (error != nullptr) g_error_free(error);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection_.c_str(), nullptr);
  bool owning = false;
  if (bus != nullptr && node != nullptr) {
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char* method,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
          static_cast<FakeBusService*>(data)->handler_(method, parameters, invocation);
        },
        nullptr,
        nullptr,
        {}};
    // Exported before the name is requested, so a client that sees the name owned also finds the
    // object. `this` travels as user data because the captureless callback has no other way to
    // reach handler_.
    g_dbus_connection_register_object(bus, object_path_.c_str(), node->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    // With this flag a name that is already taken is refused at once, instead of this connection
    // waiting in the queue behind its owner.
    constexpr guint32 kDoNotQueue = 4;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name_.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply != nullptr) {
      guint32 code = 0;
      g_variant_get(reply, "(u)", &code);
      owning = code == 1;  // primary owner
      g_variant_unref(reply);
    }
  }
  if (!owning) {
    finish(State::kFailed);
  } else {
    // loop_ must be set before finish() publishes kOwning, since the destructor uses it as soon as
    // it sees that state.
    loop_ = g_main_loop_new(context, FALSE);
    finish(State::kOwning);
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
  }
  // Closing the connection also makes the bus release the name. It happens before the thread ends,
  // so it is done when the destructor's join returns.
  if (bus != nullptr) {
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  if (node != nullptr) g_dbus_node_info_unref(node);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

}  // namespace lanternwick::testing
