#pragma once
// Helpers of the reply-record tests: fixture files and reading outcomes as text.

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/json/record.h"
#include "core/json/writer.h"

namespace lanternwick::api::testing {

// The text of tests/api_records/fixtures/<name>; tests run from the repository root.
inline std::string fixture(std::string_view name) {
  const std::string path = "tests/api_records/fixtures/" + std::string(name);
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "fixture missing: " << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The message of the error of reading `input` as T (without its position), or "ok".
template <class T>
std::string message_of(std::string_view input) {
  auto result = json::parse_record<T>(input);
  return result ? std::string("ok") : result.error().message;
}

// The whole error text, position included, or "ok".
template <class T>
std::string error_of(std::string_view input) {
  auto result = json::parse_record<T>(input);
  return result ? std::string("ok") : result.error().text();
}

// A record written for the front end, as compact text.
template <class T>
std::string written(const T& record) {
  return json::write_compact(json::record_to_json(record));
}

// True when either generic writer accepts T; records that carry a token must not.
template <class T>
concept GenericallyWritable = requires(const T& record) {
  json::record_to_json(record);
}
|| requires(const T& record) { json::record_to_ordered_json(record); };

struct Case {
  std::string input;
  std::string expected;  // "ok" or the error message
};

}  // namespace lanternwick::api::testing
