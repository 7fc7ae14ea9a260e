#pragma once
// Session-bus fixtures of the toolkit tests.
//
// The suite's tests run in parallel on one session bus (dbus-run-session around ctest), so a test
// that owns a well-known name, or needs it unowned, would see the others. Such a test runs its
// body in a child copy of this binary on a bus of its own:
//
//   TEST(Thing, Body) { if (!testing::is_bus_child()) GTEST_SKIP(); ... }   // the body
//   TEST(Thing, OnItsOwnBus) { testing::expect_passes_on_private_bus("Thing.Body"); }
//
// PrivateBus: a dbus-daemon of the test's own, started by the test and stopped (by its pid) when
// the object goes. It knows no activatable services, so a name nobody owns stays unowned.
//
// FakeBusService: owns one well-known name on a connection of its own to the session bus and
// exports one object there; `handler` answers every call on the service's own thread.

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <gio/gio.h>

#include "tests/support/temp_dir.h"

namespace lanternwick::testing {

class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Empty when the daemon could not be started.
  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::string address_;
};

// Whether this process is the child that expect_passes_on_private_bus started.
bool is_bus_child();

// Runs the test `name` ("Suite.Test") of this binary in a child process whose session bus is a
// new PrivateBus, and fails the calling test unless the child ran it and it passed.
void expect_passes_on_private_bus(const std::string& name);

class FakeBusService {
 public:
  // Answers one call: must return a value or an error on `invocation`.
  using Handler = std::function<void(const std::string& method, GVariant* parameters,
                                     GDBusMethodInvocation* invocation)>;

  // `introspection` is the XML of one node with one interface, exported at `object_path`.
  FakeBusService(std::string name, std::string object_path, std::string introspection,
                 Handler handler);
  ~FakeBusService();
  FakeBusService(const FakeBusService&) = delete;
  FakeBusService& operator=(const FakeBusService&) = delete;

  // Whether the service became the name's primary owner.
  bool owns_name();

 private:
  enum class State { kStarting, kOwning, kFailed };

  void run();
  void finish(State state);

  std::string name_;
  std::string object_path_;
  std::string introspection_;
  Handler handler_;
  std::mutex mutex_;
  std::condition_variable ready_;
  State state_ = State::kStarting;  // guarded by mutex_
  GMainLoop* loop_ = nullptr;       // set before the state says kOwning
  std::thread thread_;              // last: starts once the rest is set
};

}  // namespace lanternwick::testing
