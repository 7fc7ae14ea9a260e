// Local documents: the backend settings file, the range-resume manifest and the sign-out reply.

#include "core/api/records/local_files.h"

#include <cstdint>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/json/json_value.h"
#include "tests/api_records2/support.h"

namespace lanternwick::api::testing {
namespace {

// Checks the readers of three small documents: the backend settings, the range-resume manifest and
// the sign-out reply. The two outcome helpers turn a reading result into one string, so tables of
// input and expected text can cover accepted and refused documents alike. Settings use camelCase
// keys and the manifest snake_case ones, and both can also be read from an array in declared
// order. The sign-out reply has no required shape, but it must still be exactly one JSON value.
std::string settings_outcome(const std::string& text) {
  const auto settings = read_backend_settings_file(text);
  return settings ? "ok:" + settings->server_url : settings.error().text();
}

// Success gives just "ok" without the values, so the numbers and the set are compared in a test of
// their own.
std::string manifest_outcome(const std::string& text) {
  const auto manifest = read_range_resume_manifest(text);
  return manifest ? std::string("ok") : manifest.error().text();
}

TEST(BackendSettings, ReadsTheFile) {
  EXPECT_EQ(settings_outcome(fixture("backend-settings.json")), "ok:https://media.example.test");
  EXPECT_EQ(settings_outcome(R"(["http://localhost:8080"])"), "ok:http://localhost:8080");
  // The reader does not look inside the URL: the caller applies the server-URL rules.
  EXPECT_EQ(settings_outcome(R"({"serverUrl":"not a url"})"), "ok:not a url");
}

TEST(BackendSettings, RefusalsAreReadingErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {"{\"serverUrl\":\"https://h\"}\n \t\r\n", "ok:https://h"},
      {"{\"serverUrl\":\"https://h\"}\n//", "trailing characters at line 2 column 1"},
      {R"({"serverUrl":"https://h"}{})", "trailing characters at line 1 column 26"},
      {R"({"serverUrl":null})", "invalid type: null, expected a string at line 1 column 17"},
      {R"({"server_url":"https://h"})", "missing field `serverUrl` at line 1 column 26"},
      {R"({"serverUrl":"a","serverUrl":"b"})", "duplicate field `serverUrl` at line 1 column 28"},
      {R"([])",
       "invalid length 0, expected struct PersistedBackendSettings with 1 element at line 1 "
       "column 2"},
      {R"("https://h")",
       "invalid type: string \"https://h\", expected struct PersistedBackendSettings at line 1 "
       "column 11"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(settings_outcome(text), expected) << text;
}

TEST(RangeResumeManifest, CompletedIsASetOfCounts) {
  const auto manifest = read_range_resume_manifest(fixture("range_resume_manifest.json"));
  ASSERT_TRUE(manifest) << manifest.error().text();
  EXPECT_EQ(manifest->version, 1u);
  EXPECT_EQ(manifest->total_bytes, 104857600u);
  EXPECT_EQ(manifest->chunk_size, 33554432u);
  EXPECT_EQ(manifest->completed, (std::set<std::uint32_t>{0, 2, 3}));

  // The array holds version, total_bytes, chunk_size and completed in that order. Its list 3, 1,
  // 3, 4294967295 becomes the set 1, 3, 4294967295, so repeats and order are lost. Both large
  // numbers are the top of their types, 64 and 32 bits.
  const auto unordered =
      read_range_resume_manifest(R"([2,18446744073709551615,1,[3,1,3,4294967295]])");
  ASSERT_TRUE(unordered) << unordered.error().text();
  EXPECT_EQ(unordered->version, 2u);
  EXPECT_EQ(unordered->total_bytes, UINT64_MAX);
  EXPECT_EQ(unordered->completed, (std::set<std::uint32_t>{1, 3, 4294967295u}));

  // Zero is accepted for the version and both sizes, so code that divides by chunk_size has to
  // rule out zero first.
  const auto empty =
      read_range_resume_manifest(R"({"version":0,"total_bytes":0,"chunk_size":0,"completed":[]})");
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_TRUE(empty->completed.empty());
}

TEST(RangeResumeManifest, RefusesWhatDoesNotFit) {
  // Stops right after the colon of completed, at column 57, so each case adds its list and the
  // closing brace. In [1,4294967296] the large number then fills columns 61 to 70, hence the
  // reported column 70.
  const std::string head = R"({"version":1,"total_bytes":10,"chunk_size":5,"completed":)";
  // An integer outside the range is an invalid value, while another kind of JSON value is an
  // invalid type. So 256 fails the first way for a u8, which ends at 255, and 33554432.0 fails the
  // second way because it is written with a fraction, though it is whole.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"version":256,"total_bytes":1,"chunk_size":1,"completed":[]})",
       "invalid value: integer `256`, expected u8 at line 1 column 14"},
      {R"({"version":-1,"total_bytes":1,"chunk_size":1,"completed":[]})",
       "invalid value: integer `-1`, expected u8 at line 1 column 13"},
      {R"({"version":1,"total_bytes":1,"chunk_size":33554432.0,"completed":[]})",
       "invalid type: floating point `33554432.0`, expected u64 at line 1 column 52"},
      {head + "[1,4294967296]}",
       "invalid value: integer `4294967296`, expected u32 at line 1 "
       "column 70"},
      {head + "[1,-1]}", "invalid value: integer `-1`, expected u32 at line 1 column 62"},
      {head + "[\"1\"]}", "invalid type: string \"1\", expected u32 at line 1 column 61"},
      {head + "null}", "invalid type: null, expected a sequence at line 1 column 61"},
      {R"({"version":1,"total_bytes":10,"chunk_size":5})",
       "missing field `completed` at line 1 column 45"},
      {R"({"version":1,"totalBytes":10,"chunk_size":5,"completed":[]})",
       "missing field `total_bytes` at line 1 column 59"},
      {R"([1,10,5])",
       "invalid length 3, expected struct RangeResumeManifest with 4 elements at line 1 column 8"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(manifest_outcome(text), expected) << text;
}

TEST(LogoutReply, AnyOneJsonValueReads) {
  // The content is not examined, so a bare null or 0 counts as a reply just as an object does,
  // with or without whitespace around it.
  for (const std::string body :
       {"{}", "null", R"({"ok":true,"sessions":[1,2]})", "\"bye\"", "0", "[]", " true \n"}) {
    EXPECT_TRUE(json::read_json<LogoutReply>(body).has_value()) << body;
  }
  // An empty body is still an error. It carries the Network kind, with the parser's text as its
  // message.
  const auto empty = json::read_json<LogoutReply>("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), ErrorKind::Network);
  EXPECT_EQ(empty.error().message(), "EOF while parsing a value at line 1 column 0");
  // The second value starts at column 4, after the first object and a space. An HTML page in place
  // of JSON fails at its first character.
  EXPECT_EQ(outcome<LogoutReply>("{} {}"), "trailing characters at line 1 column 4");
  EXPECT_EQ(outcome<LogoutReply>("<html>"), "expected value at line 1 column 1");
}

}  // namespace
}  // namespace lanternwick::api::testing
