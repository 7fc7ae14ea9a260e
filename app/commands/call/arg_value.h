#pragma once
// ArgValue: the arguments of one command call as the front end's bridge delivered them.
//
// A JSON tree that keeps what the command readers must see and a generic tree would lose: object
// members stay in the order of the call's text with repeated keys kept (a record field given
// twice is refused by its reader, not silently replaced), and numbers keep the form the lexer read
// (unsigned, negative, or floating point). Strings are valid UTF-8.
//
// parse_arg_value() reads one JSON text with core/json's lexer under its rules (white space,
// escapes, UTF-8, at most 127 nested levels). Values are plain data: build them on any thread,
// read them from any number of threads.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value_description.h"

namespace lanternwick::commands {

struct ArgMember;

struct ArgValue {
  enum class Kind { kNull, kBoolean, kNumber, kString, kArray, kObject };

  Kind kind = Kind::kNull;
  bool boolean = false;
  json::JsonNumber number = std::uint64_t{0};
  std::string text;
  std::vector<ArgValue> elements;  // kArray
  std::vector<ArgMember> members;  // kObject, in the order of the text, repeats kept

  bool is_null() const noexcept { return kind == Kind::kNull; }
  bool is_object() const noexcept { return kind == Kind::kObject; }

  // The value of `key` in an object: the last one given, as a bridge that builds a map would
  // keep it. nullptr when this is not an object or holds no such key.
  const ArgValue* find(std::string_view key) const noexcept;

  // How a refusal names this value: "null", "boolean `true`", "integer `5`", "floating point
  // `1.5`", "string \"a\"", "sequence", "map".
  std::string describe() const;

  // Builders, mostly for tests and for the bridge.
  static ArgValue null();
  static ArgValue of_bool(bool value);
  static ArgValue of_number(json::JsonNumber value);
  static ArgValue of_string(std::string value);
  static ArgValue object();
  static ArgValue array();
};

struct ArgMember {
  std::string key;
  ArgValue value;
};

// Defined here, not in the class: building a value needs ArgMember complete.
inline ArgValue ArgValue::null() { return {}; }

// One JSON text as an ArgValue; the error is the lexer's message with its line and column.
std::expected<ArgValue, std::string> parse_arg_value(std::string_view text);

}  // namespace lanternwick::commands
