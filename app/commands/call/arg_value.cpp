/*
 * Builds an ArgValue tree from JSON text, and answers lookups and descriptions on it.
 * parse_arg_value owns the one JsonReader, and read_value walks the text recursively, filling each
 * node in place. Only a bool travels back up, since the reader holds the error and its text is
 * fetched once at the end. In a finished node, kind tells which of the other fields carries the
 * value.
 */
#include "app/commands/call/arg_value.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "core/json/reader.h"

namespace lanternwick::commands {
namespace {

using json::JsonReader;

// Recursion is bounded by the lexer's depth limit (127 levels), so hostile nesting fails cleanly.
bool read_value(JsonReader& reader, ArgValue& out) {
  // Some branches set the kind before reading, so a failed read can leave `out` half filled;
  // parse_arg_value then drops the whole tree.
  switch (reader.peek_kind()) {
    case JsonReader::Kind::kNull:
      out.kind = ArgValue::Kind::kNull;
      return reader.take_null() == JsonReader::Null::kNull;
    case JsonReader::Kind::kBoolean:
      out.kind = ArgValue::Kind::kBoolean;
      return reader.read_flag(out.boolean);
    case JsonReader::Kind::kString:
      out.kind = ArgValue::Kind::kString;
      return reader.read_text(out.text);
    case JsonReader::Kind::kNumber: {
      nlohmann::json number;
      if (!reader.read_any(&number)) return false;
      out.kind = ArgValue::Kind::kNumber;
      // The unsigned test has to come first, because is_number_integer is true for unsigned values
      // too. Without it 18446744073709551615 would pass through int64 and become -1.
      if (number.is_number_unsigned()) {
        out.number = number.get<std::uint64_t>();
      } else if (number.is_number_integer()) {
        out.number = number.get<std::int64_t>();
      } else {
        out.number = number.get<double>();
      }
      return true;
    }
    case JsonReader::Kind::kArray: {
      if (!reader.open_list({"a sequence"})) return false;
      out.kind = ArgValue::Kind::kArray;
      bool first = true;
      bool ok = true;
      for (;;) {
        const auto step = reader.next_element(first);
        if (step == JsonReader::Step::kEnd) break;
        if (step == JsonReader::Step::kFailed || !read_value(reader, out.elements.emplace_back())) {
          ok = false;
          break;
        }
      }
      // The loop breaks instead of returning, so close_array runs after a failed element as well
      // and learns of it through `ok`.
      return reader.close_array(ok);
    }
    case JsonReader::Kind::kObject: {
      if (reader.open_record({"a map"}) != JsonReader::Open::kObject) return false;
      out.kind = ArgValue::Kind::kObject;
      bool first = true;
      bool ok = true;
      std::string_view key;
      for (;;) {
        const auto step = reader.next_key(first, key);
        if (step == JsonReader::Step::kEnd) break;
        if (step == JsonReader::Step::kFailed) {
          ok = false;
          break;
        }
        // This reference stays valid during the nested read, which grows member.value and not
        // out.members. The key is copied before that read because `key` is only a view of text it
        // doesn't own.
        auto& member = out.members.emplace_back();
        member.key.assign(key);
        if (!reader.read_colon() || !read_value(reader, member.value)) {
          ok = false;
          break;
        }
      }
      return reader.close_object(ok);
    }
    case JsonReader::Kind::kEnd:
    case JsonReader::Kind::kInvalid:
      // Let the lexer give its own message for what it found.
      return reader.skip_value();
  }
  return false;
}

}  // namespace

const ArgValue* ArgValue::find(std::string_view key) const noexcept {
  if (kind != Kind::kObject) return nullptr;
  // Searching from the back makes the last of several equal keys win: {"a":1,"a":2} gives 2 for
  // "a". The result points into `members`, so adding members may invalidate it.
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

std::string ArgValue::describe() const {
  switch (kind) {
    case Kind::kNull:
      return "null";
    case Kind::kBoolean:
      return boolean ? "boolean `true`" : "boolean `false`";
    case Kind::kNumber:
      return json::describe_number(number);
    case Kind::kString:
      return json::describe_string(text);
    case Kind::kArray:
      return "sequence";
    case Kind::kObject:
      return "map";
  }
  return "null";
}

ArgValue ArgValue::of_bool(bool value) {
  ArgValue v;
  v.kind = Kind::kBoolean;
  v.boolean = value;
  return v;
}

// The caller picks the number's form: std::uint64_t{5} and 5.0 stay different values here, as they
// do after parsing.
ArgValue ArgValue::of_number(json::JsonNumber value) {
  ArgValue v;
  v.kind = Kind::kNumber;
  v.number = value;
  return v;
}

// The text is not checked here, so keeping it valid UTF-8 is up to the caller.
ArgValue ArgValue::of_string(std::string value) {
  ArgValue v;
  v.kind = Kind::kString;
  v.text = std::move(value);
  return v;
}

ArgValue ArgValue::object() {
  ArgValue v;
  v.kind = Kind::kObject;
  return v;
}

ArgValue ArgValue::array() {
  ArgValue v;
  v.kind = Kind::kArray;
  return v;
}

std::expected<ArgValue, std::string> parse_arg_value(std::string_view text) {
  JsonReader reader(text);
  ArgValue value;
  const bool ok = read_value(reader, value);
  // finish stands first in the condition so that it runs after a failed read too; with `!ok` in
  // front it would be skipped before error() is asked.
  if (!reader.finish() || !ok) return std::unexpected(reader.error().text());
  return value;
}

}  // namespace lanternwick::commands
