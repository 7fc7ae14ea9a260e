#pragma once
// Helpers of the reply-record tests: fixture files and reading outcomes as text.

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/json/record.h"

namespace lanternwick::api::testing {

// A file of tests/api_records2/fixtures/ (the tests run from the repository root).
inline std::string fixture(const std::string& name) {
  std::ifstream in("tests/api_records2/fixtures/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing fixture " << name;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// "ok", or the full error text of reading `input` as T.
template <class T>
std::string outcome(std::string_view input) {
  const auto value = json::parse_json<T>(input);
  return value ? std::string("ok") : value.error().text();
}

struct Case {
  std::string input;
  std::string expected;  // "ok" or the exact error text
};

template <class T>
void expect_outcomes(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(outcome<T>(c.input), c.expected) << c.input;
}

}  // namespace lanternwick::api::testing
