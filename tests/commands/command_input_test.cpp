// The input-record readers: both forms, the order in which failures are found, and their texts.

#include "app/commands/call/command_arg_input.h"

#include <gtest/gtest.h>

#include <string>

#include "app/commands/call/command_inputs.h"

namespace lanternwick::commands {
namespace {

// Feeds JSON argument texts to the input-record readers and compares the decoded fields or the
// exact error text, with no dispatcher or application state involved. The text is parsed into an
// Invoke with a responder that does nothing, then handed to command_arg_input through failure()
// for refusals or read() for records that must succeed. Text that does not parse is reported as a
// test failure and replaced by an empty object, so the test can go on. A record may come as an
// object, matched by key, or as an array, matched by position.
Invoke invoke_with(std::string name, std::string_view args_json) {
  auto args = parse_arg_value(args_json);
  EXPECT_TRUE(args.has_value()) << args_json;
  return Invoke{std::move(name),
                InvokeArgs(args ? std::move(*args) : ArgValue::object()),
                Responder([](Answer) {}),
                {}};
}

// Returns the error text, or "(read)" when the record was accepted. No expected text looks like
// that, so an unwanted success fails the comparison.
template <class T>
std::string failure(std::string name, std::string_view args_json, std::string_view key = "input") {
  auto record = command_arg_input<T>(invoke_with(std::move(name), args_json), key);
  if (record) return "(read)";
  return record.error();
}

// A refused record is reported with its error, and a default-made T is returned so that the
// remaining checks still run. T must therefore be default-constructible.
template <class T>
T read(std::string name, std::string_view args_json, std::string_view key = "input") {
  auto record = command_arg_input<T>(invoke_with(std::move(name), args_json), key);
  EXPECT_TRUE(record.has_value()) << (record ? "" : record.error());
  return record ? std::move(*record) : T{};
}

TEST(CommandInputTest, FailureTextsOfTheInputTable) {
  struct Case {
    std::string command;
    std::string args;
    std::string reason;
  };
  // The page rows separate a wrong value from a wrong type. Whole numbers outside 0 to 4294967295,
  // such as -1 and 4294967296, are invalid values; 1.5 and "1" are invalid types. So is 1e2: its
  // exponent makes it a floating point number, printed as 100.0, although it equals a whole one.
  const Case cases[] = {
      // Values are checked in the byte order of the keys, whatever order the text has.
      {"login", R"({"input":{"email":5,"deviceId":7}})",
       "invalid type: integer `7`, expected a string"},
      {"login", R"({"input":{"deviceId":7,"email":5}})",
       "invalid type: integer `7`, expected a string"},
      // A refused value comes before a missing field.
      {"login", R"({"input":{"password":5}})", "invalid type: integer `5`, expected a string"},
      {"login", R"({"input":{}})", "missing field `email`"},
      {"login", R"({"input":{"email":"a@b.c"}})", "missing field `password`"},
      {"login", R"({"input":null})", "invalid type: null, expected struct LoginInput"},
      {"login", R"({"input":"x\"y"})",
       R"(invalid type: string "x\"y", expected struct LoginInput)"},
      {"login", R"({"input":["a","b"]})",
       "invalid length 2, expected struct LoginInput with 5 elements"},
      {"login", R"({"input":["a","b",null,null,true,1]})",
       "invalid length 6, expected fewer elements in array"},
      // Element checks run before the length is looked at.
      {"login", R"({"input":["a",2]})", "invalid type: integer `2`, expected a string"},
      {"login", R"({"input":["a","b",null,null,true,1,2,3]})",
       "invalid length 8, expected fewer elements in array"},
      // A null flag is refused, in both forms.
      {"login", R"({"input":{"email":"a","password":"b","remember":null}})",
       "invalid type: null, expected a boolean"},
      {"login", R"({"input":["a","b",null,null,null]})", "invalid type: null, expected a boolean"},
      // A known field given twice.
      {"login", R"({"input":{"email":"a","password":"b","email":"c"}})", "duplicate field `email`"},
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
      {"list_files", R"({"input":{"roomId":"r","pageSize":1e2}})",
       "invalid type: floating point `100.0`, expected u32"},
      // Unknown and case-variant keys are skipped.
      {"create_room_session", R"({"input":{"RoomId":"r","roomid":"r"}})", "missing field `roomId`"},
      {"enqueue_download", R"({"input":{"roomId":"r","mediaIds":["a",1],"destinationDir":"d"}})",
       "invalid type: integer `1`, expected a string"},
      {"enqueue_download", R"({"input":{"roomId":"r","mediaIds":"a","destinationDir":"d"}})",
       R"(invalid type: string "a", expected a sequence)"},
      {"enqueue_download", R"({"input":{"roomId":"r","mediaIds":[],"destinationDir":null}})",
       "invalid type: null, expected a string"},
      {"enqueue_download", R"({"input":{"roomId":"r","mediaIds":[]}})",
       "missing field `destinationDir`"},
      {"set_backend_settings", R"({"input":[]})",
       "invalid length 0, expected struct BackendSettingsInput with 1 element"},
      {"add_watch", R"({"input":[1]})", "invalid length 1, expected fewer elements in array"},
      {"add_watch", R"({"input":"x"})",
       R"(invalid type: string "x", expected struct WatchAddInput)"},
      {"add_watch", R"({"input":null})", "invalid type: null, expected struct WatchAddInput"},
  };
  for (const Case& c : cases) {
    // The frame around the reason is the same for every row, so the table lists only the part that
    // differs.
    const std::string expected =
        "invalid args `input` for command `" + c.command + "`: " + c.reason;
    // Stays empty when a row names a command that has no branch below, so such a row fails instead
    // of passing unnoticed.
    std::string got;
    // The record type is a template argument and cannot be chosen from a string at run time, hence
    // one branch for each command.
    if (c.command == "login") got = failure<LoginInput>(c.command, c.args);
    if (c.command == "claim_lanternwick_launch")
      got = failure<LanternwickClaimInput>(c.command, c.args);
    if (c.command == "list_files") got = failure<ListFilesInput>(c.command, c.args);
    if (c.command == "create_room_session") got = failure<RoomSessionInput>(c.command, c.args);
    if (c.command == "enqueue_download") got = failure<DownloadInput>(c.command, c.args);
    if (c.command == "set_backend_settings") got = failure<BackendSettingsInput>(c.command, c.args);
    if (c.command == "add_watch") got = failure<WatchAddInput>(c.command, c.args);
    EXPECT_EQ(got, expected) << c.args;
  }
}

TEST(CommandInputTest, TransferSettingsNameTheirCountsAndLimitsApart) {
  // Both counts are missing here, and the message names only the first.
  EXPECT_EQ(
      failure<TransferSettingsInput>("set_transfer_settings", R"({"settings":{}})", "settings"),
      "invalid args `settings` for command `set_transfer_settings`: missing field "
      "`maxConcurrentDownloads`");
  // The other count is valid, so the -1 is the only thing to refuse. The message calls a count
  // size_t, whereas the bandwidth limit in the next case is called u64.
  EXPECT_EQ(
      failure<TransferSettingsInput>(
          "set_transfer_settings",
          R"({"settings":{"maxConcurrentDownloads":-1,"maxConcurrentUploads":1}})", "settings"),
      "invalid args `settings` for command `set_transfer_settings`: invalid value: integer "
      "`-1`, expected size_t");
  EXPECT_EQ(
      failure<TransferSettingsInput>(
          "set_transfer_settings",
          R"({"settings":{"maxConcurrentDownloads":1,"maxConcurrentUploads":1,"uploadBandwidthLimitBps":1.5}})",
          "settings"),
      "invalid args `settings` for command `set_transfer_settings`: invalid type: floating "
      "point `1.5`, expected u64");
  // The record goes under "settings"; "input" is not looked at.
  EXPECT_EQ(failure<TransferSettingsInput>("set_transfer_settings",
                                           R"({"input":{"maxConcurrentDownloads":1}})", "settings"),
            "invalid args `settings` for command `set_transfer_settings`: command "
            "set_transfer_settings missing required key settings");

  // Zero is accepted as a count by the reader, and null limits read as no limit given.
  const auto zero = read<TransferSettingsInput>("set_transfer_settings",
                                                R"({"settings":[0,0,null,null]})", "settings");
  EXPECT_EQ(zero.max_concurrent_downloads, 0u);
  EXPECT_FALSE(zero.download_bandwidth_limit_bps.has_value());
  const auto huge = read<TransferSettingsInput>(
      "set_transfer_settings",
      R"({"settings":{"maxConcurrentDownloads":18446744073709551615,"maxConcurrentUploads":2,"downloadBandwidthLimitBps":0}})",
      "settings");
  // The largest 64-bit number fits the record's count, and to_settings() turns it into 4294967295,
  // the largest 32-bit one.
  EXPECT_EQ(huge.to_settings().max_concurrent_downloads, 4294967295u);
  // A limit of 0 stays a given value of 0 and does not turn into an absent limit as null does.
  EXPECT_EQ(huge.to_settings().download_bandwidth_limit_bps, 0u);
}

TEST(CommandInputTest, RecordsReadInBothForms) {
  // The keys are out of order and the unknown `x` holds a nested value, which has to be skipped
  // whole. Fields left out become empty optionals, while `remember` falls back to true.
  const auto minimal =
      read<LoginInput>("login", R"({"input":{"password":"p","email":"e","x":[{}]}})");
  EXPECT_EQ(minimal.email, "e");
  EXPECT_EQ(minimal.password, "p");
  EXPECT_FALSE(minimal.device_name.has_value());
  EXPECT_FALSE(minimal.device_id.has_value());
  EXPECT_TRUE(minimal.remember);

  // An empty password is a present string, so the reader accepts it. A null is fine for the
  // optional device name, though the table above shows that it is refused for `remember`.
  const auto kept = read<LoginInput>(
      "login",
      R"({"input":{"email":"e","password":"","deviceName":null,"deviceId":"d","remember":false}})");
  EXPECT_EQ(kept.password, "");
  EXPECT_EQ(kept.device_id, "d");
  EXPECT_FALSE(kept.remember);

  // In the array form the final flag may be left off, giving the default of true. The optional
  // texts before it may not: they need a null in their place, which is why two elements are
  // refused in the table above and four are read here.
  const auto four = read<LoginInput>("login", R"({"input":["e","p",null,"d"]})");
  EXPECT_EQ(four.device_id, "d");
  EXPECT_TRUE(four.remember);

  // Three of the four elements are enough because the last is a flag with a default. The reader
  // hands on the tilde of the path unexpanded.
  const auto claim = read<LanternwickClaimInput>("claim_lanternwick_launch",
                                                 R"({"input":["https://h","t","~/Downloads"]})");
  EXPECT_EQ(claim.server, "https://h");
  EXPECT_EQ(claim.launch_token, "t");
  EXPECT_EQ(claim.destination_dir, "~/Downloads");
  EXPECT_TRUE(claim.enqueue_download);
  // In the object form the optional destination can simply be missing, unlike in an array, where
  // its place must be filled.
  const auto no_download = read<LanternwickClaimInput>(
      "claim_lanternwick_launch",
      R"({"input":{"server":"s","launchToken":"t","enqueueDownload":false}})");
  EXPECT_FALSE(no_download.enqueue_download);
  EXPECT_FALSE(no_download.destination_dir.has_value());

  // 4294967295 is the highest page size that fits; one more is refused as an invalid value. A null
  // in a number's place reads as absent, not as zero.
  const auto files =
      read<ListFilesInput>("list_files", R"({"input":["r",null,4294967295,"f",null]})");
  EXPECT_FALSE(files.page.has_value());
  EXPECT_EQ(files.page_size, 4294967295u);
  EXPECT_EQ(files.folder, "f");

  // An empty list and an empty string both count as present. Only a missing key or a null is
  // refused for these fields.
  const auto download = read<DownloadInput>(
      "enqueue_download", R"({"input":{"roomId":"r","mediaIds":[],"destinationDir":""}})");
  EXPECT_TRUE(download.media_ids.empty());
  EXPECT_EQ(download.destination_dir, "");

  // This record takes any object, whatever its keys, and an array only when it is empty. The
  // results are dropped because read() itself checks that reading succeeded.
  read<WatchAddInput>("add_watch", R"({"input":{"any":1,"nested":{"a":[1,2]}}})");
  read<WatchAddInput>("add_watch", R"({"input":[]})");
}

TEST(CommandInputTest, TheArgumentItselfMayBeMissingOrABytesPayload) {
  EXPECT_EQ(failure<LoginInput>("login", R"({})"),
            "invalid args `input` for command `login`: command login missing required key input");
  // An array as the whole argument has no keys, so it gets the same answer as an empty object,
  // even though its element looks like the record.
  EXPECT_EQ(failure<LoginInput>("login", R"([{"email":"e"}])"),
            "invalid args `input` for command `login`: command login missing required key input");
  // Built by hand because invoke_with() makes JSON arguments only. Bytes have no keys either, but
  // they get a reason of their own instead of "missing required key".
  Invoke bytes{"login", InvokeArgs::bytes({1, 2, 3}), Responder([](Answer) {}), {}};
  auto record = command_arg_input<LoginInput>(bytes, "input");
  ASSERT_FALSE(record.has_value());
  EXPECT_EQ(
      record.error(),
      "invalid args `input` for command `login`: command login expected a value for key input "
      "but the IPC call used a bytes payload");

  // The optional filter: absent and null give none, an object an empty filter.
  auto absent = command_arg_optional_input<ReportFilter>(invoke_with("get_report", "{}"), "filter");
  // There are two layers to check: the outer one says whether reading succeeded, the inner one
  // whether a filter was given.
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());
  auto null = command_arg_optional_input<ReportFilter>(
      invoke_with("get_report", R"({"filter":null})"), "filter");
  ASSERT_TRUE(null.has_value());
  EXPECT_FALSE(null->has_value());
  auto given = command_arg_optional_input<ReportFilter>(
      invoke_with("get_report", R"({"filter":{"k":1}})"), "filter");
  ASSERT_TRUE(given.has_value());
  EXPECT_TRUE(given->has_value());
  auto wrong = command_arg_optional_input<ReportFilter>(
      invoke_with("get_report", R"({"filter":3})"), "filter");
  // A value of the wrong type is an error and is not passed off as an absent filter.
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(),
            "invalid args `filter` for command `get_report`: invalid type: integer `3`, expected "
            "struct ReportFilter");
}

}  // namespace
}  // namespace lanternwick::commands
