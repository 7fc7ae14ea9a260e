// Commands run headless through the harness against a real AppState: argument failures as the
// front end receives them, the feature stubs, the settings and bandwidth wrappers, the network
// status, and async commands answered from their own tasks.

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/net/circuit_breaker.h"
#include "core/net/network_state.h"
#include "tests/support/command_harness.h"

namespace lanternwick::commands {
namespace {

using testing::CommandHarness;

// Pins the exact errors and JSON that commands answer with, mostly from tables of calls.
// invalid_args wraps a reason in the text naming the argument and the command, so the tables hold
// just the part that differs. Each test builds its own harness, and the state inside it carries
// over from call to call, so the order of calls matters in the settings and bandwidth tests. The
// last test uses start, which hands back a future, to have two calls under way at once.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

TEST(HarnessCommandsTest, InputRecordFailuresReachTheFrontEnd) {
  CommandHarness harness;
  struct Case {
    const char* command;
    const char* args;
    const char* reason;
  };
  // The first two rows hold the same two wrong values in opposite order, and both report the 7 of
  // deviceId, so the failure named does not depend on the order in the text. A record may also
  // come as an array: for login two elements are too few and six too many. Keys are matched by
  // case, so RoomId counts as unknown and roomId as missing.
  const Case cases[] = {
      {"login", R"({"input":{"email":5,"deviceId":7}})",
       "invalid type: integer `7`, expected a string"},
      {"login", R"({"input":{"deviceId":7,"email":5}})",
       "invalid type: integer `7`, expected a string"},
      {"login", R"({"input":{"password":5}})", "invalid type: integer `5`, expected a string"},
      {"login", R"({"input":null})", "invalid type: null, expected struct LoginInput"},
      {"login", R"({"input":["a","b"]})",
       "invalid length 2, expected struct LoginInput with 5 elements"},
      {"login", R"({"input":["a","b",null,null,true,false]})",
       "invalid length 6, expected fewer elements in array"},
      {"login", R"({"input":{"email":"a","password":"b","password":"c"}})",
       "duplicate field `password`"},
      {"login", "{}", "command login missing required key input"},
      {"claim_lanternwick_launch", R"({"input":["https://h","t"]})",
       "invalid length 2, expected struct LanternwickClaimInput with 4 elements"},
      {"list_files", R"({"input":{"roomId":"r","page":-1}})",
       "invalid value: integer `-1`, expected u32"},
      {"list_files", R"({"input":{"roomId":"r","page":4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {"list_files", R"({"input":{"roomId":"r","page":1.5}})",
       "invalid type: floating point `1.5`, expected u32"},
      {"list_files", R"({"input":{"roomId":"r","page":"1"}})",
       R"(invalid type: string "1", expected u32)"},
      {"create_room_session", R"({"input":{"RoomId":"r"}})", "missing field `roomId`"},
  };
  for (const Case& c : cases) {
    const auto reply = harness.call(c.command, c.args);
    EXPECT_FALSE(reply.ok) << c.args;
    EXPECT_EQ(reply.error(), invalid_args("input", c.command, c.reason)) << c.args;
  }
  // Inputs that pass the reader reach the service (which knows no such account).
  for (const char* args :
       {R"({"input":["a","b",null,null]})", R"({"input":{"email":"a","password":"b"}})"}) {
    // A 401 can only come from the service, so it shows that both forms passed the reader: four
    // array elements, with the fifth left out, and an object with just email and password.
    EXPECT_EQ(harness.call("login", args).error(), "server error 401: Invalid credentials") << args;
  }
  // Three of the four elements are enough here, where two failed in the table. The error is now
  // about the link's target and not about the record, and only its beginning is compared.
  EXPECT_TRUE(harness.call("claim_lanternwick_launch", R"({"input":["https://h","t",null]})")
                  .error()
                  .starts_with("invalid input: This link targets https://h, but"));
}

TEST(HarnessCommandsTest, PlainArgumentFailures) {
  CommandHarness harness;
  struct Case {
    const char* args;
    const char* reason;
  };
  // A whole number outside the range of u32 is an invalid value, while a fraction or a quoted
  // number is an invalid type. 4294967296 is one past the largest u32, 4294967295.
  const Case days[] = {
      {R"({})", "command get_daily_bandwidth missing required key days"},
      {R"({"days":"30"})", R"(invalid type: string "30", expected u32)"},
      {R"({"days":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"days":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"days":1.5})", "invalid type: floating point `1.5`, expected u32"},
  };
  for (const Case& c : days) {
    EXPECT_EQ(harness.call("get_daily_bandwidth", c.args).error(),
              invalid_args("days", "get_daily_bandwidth", c.reason))
        << c.args;
  }
  // A number in range passes the reader, so the feature's sentence is what comes back.
  EXPECT_EQ(harness.call("get_daily_bandwidth", R"({"days":30})").error(),
            "Reports is not available in Lanternwick v1.");
  // A bytes payload has no keys to look up, so the error names the kind of payload instead of
  // calling days missing.
  EXPECT_EQ(harness.call_bytes("get_daily_bandwidth", {0x7b, 0x7d}).error(),
            invalid_args("days", "get_daily_bandwidth",
                         "command get_daily_bandwidth expected a value for key days but the IPC "
                         "call used a bytes payload"));

  // Records in either form, and the wrong length.
  EXPECT_EQ(harness.call("update_watch", R"({"input":{"any":1}})").error(),
            "Watch folders is not available in Lanternwick v1.");
  // An empty array passes as a record with no fields set; the single element in the next call is
  // already one too many.
  EXPECT_EQ(harness.call("list_conflicts", R"({"input":[]})").error(),
            "Sync conflicts is not available in Lanternwick v1.");
  EXPECT_EQ(harness.call("list_conflicts", R"({"input":[{}]})").error(),
            invalid_args("input", "list_conflicts",
                         "invalid length 1, expected fewer elements in array"));
  // Every declared argument is read before the feature text, in order.
  EXPECT_EQ(harness.call("export_report_csv", R"({"fromIso":"a","toIso":"b","filter":{}})").error(),
            invalid_args("destPath", "export_report_csv",
                         "command export_report_csv missing required key destPath"));
  // The filter is left out and the call still gets through, so it is optional, unlike destPath.
  // When it is given it must be a record, as the string in the next call shows.
  EXPECT_EQ(
      harness.call("export_report_csv", R"({"fromIso":"a","toIso":"b","destPath":"c"})").error(),
      "Reports is not available in Lanternwick v1.");
  EXPECT_EQ(harness.call("get_report", R"({"fromIso":"a","toIso":"b","filter":"x"})").error(),
            invalid_args("filter", "get_report",
                         R"(invalid type: string "x", expected struct ReportFilter)"));
}

TEST(HarnessCommandsTest, RenameAndWatchStubsReadTheirArgumentsFirst) {
  CommandHarness harness;
  EXPECT_EQ(
      harness.call("rename_file", R"({"roomId":"r","mediaId":"m"})").error(),
      invalid_args("newName", "rename_file", "command rename_file missing required key newName"));
  EXPECT_EQ(harness.call("rename_file", R"({"roomId":"r","mediaId":"m","newName":"n"})").error(),
            "Rename is not available in Lanternwick v1.");
  EXPECT_EQ(harness.call("add_watch", R"({"input":{"any":1}})").error(),
            "Watch folders is not available in Lanternwick v1.");
  // Null does not stand in for an empty record, although an object with an unknown key was
  // accepted just above.
  EXPECT_EQ(
      harness.call("add_watch", R"({"input":null})").error(),
      invalid_args("input", "add_watch", "invalid type: null, expected struct WatchAddInput"));
}

TEST(HarnessCommandsTest, TransferSettingsAreAppliedAndAnsweredInKeyOrder) {
  CommandHarness harness;
  // 100 downloads come back as 64 and 7 uploads as 3: numbers that are too high are lowered, not
  // refused. The uploads key is sent first, yet the reply keeps its own key order.
  const auto set =
      harness.call("set_transfer_settings",
                   R"({"settings":{"maxConcurrentUploads":7,"maxConcurrentDownloads":100}})");
  ASSERT_TRUE(set.ok) << set.json;
  const std::string applied =
      R"({"maxConcurrentDownloads":64,"maxConcurrentUploads":3,"downloadBandwidthLimitBps":null,"uploadBandwidthLimitBps":null})";
  EXPECT_EQ(set.json, applied);
  EXPECT_EQ(harness.call("get_transfer_settings").json, applied);
  // Asks the gate itself, which shows that the new limit is in force and not merely echoed back.
  EXPECT_EQ(harness.state().transfers.download_gate().limit(), 64u);

  // A refused record changes nothing.
  EXPECT_EQ(
      harness.call("set_transfer_settings", R"({"settings":{"maxConcurrentDownloads":2}})").error(),
      invalid_args("settings", "set_transfer_settings", "missing field `maxConcurrentUploads`"));
  // The refused record asked for 2 downloads and the answer is still 64, so no field is applied
  // until the whole record has been read.
  EXPECT_EQ(harness.call("get_transfer_settings").json, applied);

  // The array gives downloads, uploads, download limit and upload limit in that order. Zero
  // downloads comes back as 5 and a zero download limit as null, while 2 and 1000 are kept as
  // sent.
  const auto limits = harness.call("set_transfer_settings", R"({"settings":[0,2,0,1000]})");
  EXPECT_EQ(
      limits.json,
      R"({"maxConcurrentDownloads":5,"maxConcurrentUploads":2,"downloadBandwidthLimitBps":null,"uploadBandwidthLimitBps":1000})");
}

TEST(HarnessCommandsTest, GlobalBandwidthLimitRoundTrip) {
  CommandHarness harness;
  EXPECT_EQ(harness.call("get_global_bandwidth_limit").json, "null");
  // Setting a limit answers null whatever the value, so the limit has to be read back with the
  // getter.
  const auto set = harness.call("set_global_bandwidth_limit", R"({"limitBps":500000})");
  ASSERT_TRUE(set.ok);
  EXPECT_EQ(set.json, "null");
  EXPECT_EQ(harness.call("get_global_bandwidth_limit").json, "500000");

  EXPECT_EQ(harness.call("set_global_bandwidth_limit", R"({"limitBps":1.5})").error(),
            invalid_args("limitBps", "set_global_bandwidth_limit",
                         "invalid type: floating point `1.5`, expected u64"));
  EXPECT_EQ(harness.call("set_global_bandwidth_limit", R"({"limitBps":-5})").error(),
            invalid_args("limitBps", "set_global_bandwidth_limit",
                         "invalid value: integer `-5`, expected u64"));
  // Neither the fraction nor the negative number disturbed the limit set earlier.
  EXPECT_EQ(harness.call("get_global_bandwidth_limit").json, "500000");

  // Different limits per direction: no common limit.
  ASSERT_TRUE(
      harness
          .call(
              "set_transfer_settings",
              R"({"settings":{"maxConcurrentDownloads":5,"maxConcurrentUploads":3,"downloadBandwidthLimitBps":1,"uploadBandwidthLimitBps":2}})")
          .ok);
  EXPECT_EQ(harness.call("get_global_bandwidth_limit").json, "null");

  ASSERT_TRUE(harness.call("set_global_bandwidth_limit", R"({"limitBps":7})").ok);
  for (const char* clear : {"{}", R"({"limitBps":null})"}) {
    // Sets a limit again in each pass, so the second way of clearing has something to clear;
    // otherwise the null left by the first pass would satisfy the checks.
    ASSERT_TRUE(harness.call("set_global_bandwidth_limit", R"({"limitBps":7})").ok);
    EXPECT_TRUE(harness.call("set_global_bandwidth_limit", clear).ok);
    EXPECT_EQ(harness.call("get_global_bandwidth_limit").json, "null") << clear;
    // Checks each direction by itself, because the getter also answers null when the two limits
    // merely differ.
    EXPECT_FALSE(harness.state().transfers.download_bandwidth_limit().has_value());
    EXPECT_FALSE(harness.state().transfers.upload_bandwidth_limit().has_value());
  }
}

TEST(HarnessCommandsTest, NetworkStatusNamesTheCircuitState) {
  CommandHarness harness;
  EXPECT_EQ(harness.call("get_network_status").json, R"({"online":"online","circuit":"closed"})");
  // Sets the breaker's state directly, so no failing requests are needed to get there. The reply
  // writes the half-open state as one word.
  harness.state().api.breaker().set_circuit_state(net::CircuitState::kHalfOpen);
  EXPECT_EQ(harness.call("get_network_status").json, R"({"online":"online","circuit":"halfopen"})");
  harness.state().api.breaker().set_circuit_state(net::CircuitState::kOpen);
  // The network state is kept apart from the circuit, so a test has to set both to see "offline"
  // next to "open".
  net::set_network_state(harness.state().network, net::NetworkState::kOffline);
  EXPECT_EQ(harness.call("get_network_status").json, R"({"online":"offline","circuit":"open"})");
}

TEST(HarnessCommandsTest, ConcurrentAsyncCallsAreEachAnsweredOnceFromTheirTask) {
  CommandHarness harness;
  // Both calls are started before either future is read, so they may overlap. One is valid and the
  // other lacks newName, so a mixed-up answer would show.
  auto first = harness.start("rename_file", R"({"roomId":"r","mediaId":"a","newName":"x"})");
  auto second = harness.start("rename_file", R"({"roomId":"r","mediaId":"b"})");
  const auto a = first.get();
  const auto b = second.get();
  EXPECT_EQ(a.error(), "Rename is not available in Lanternwick v1.");
  EXPECT_EQ(b.error(), invalid_args("newName", "rename_file",
                                    "command rename_file missing required key newName"));
  // Read and answered on the command runtime, not on the dispatching thread.
  EXPECT_NE(a.answered_on, std::this_thread::get_id());
  EXPECT_NE(b.answered_on, std::this_thread::get_id());
  // Sync commands answer on the dispatching thread.
  EXPECT_EQ(harness.call("get_close_behavior").answered_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace lanternwick::commands
