/*
 * Holds the parts of the record reader that don't depend on the record type: storing one JSON
 * value in one field, the failure texts, and the order in which keys are visited. read_object and
 * read_array pick a read_member overload by the field's C++ type. An empty result means the value
 * was stored; a text is the refusal and ends the read. The reasons are bare, and command_arg_input
 * adds the key and command around them.
 */
#include "app/commands/call/command_arg_input.h"

namespace lanternwick::commands::detail {

std::optional<std::string> read_member(const ArgValue& value, std::string& out) {
  auto text = text_value(value);
  if (!text) return std::move(text.error());
  out = std::move(*text);
  return std::nullopt;
}

std::optional<std::string> read_member(const ArgValue& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    // Null has to clear the field, since the record's own initializer may have given it a default.
    out.reset();
    return std::nullopt;
  }
  auto text = text_value(value);
  if (!text) return std::move(text.error());
  out = std::move(*text);
  return std::nullopt;
}

std::optional<std::string> read_member(const ArgValue& value, std::vector<std::string>& out) {
  auto texts = text_list_value(value);
  if (!texts) return std::move(texts.error());
  out = std::move(*texts);
  return std::nullopt;
}

// Absence never reaches this overload: absent and read_array set the flag to true themselves.
std::optional<std::string> read_member(const ArgValue& value, bool& out) {
  auto flag = flag_value(value);
  if (!flag) return std::move(flag.error());
  out = *flag;
  return std::nullopt;
}

std::optional<std::string> read_member(const ArgValue& value, std::optional<std::uint32_t>& out) {
  if (value.is_null()) {
    out.reset();
    return std::nullopt;
  }
  auto number = unsigned_value(value, std::numeric_limits<std::uint32_t>::max(), kExpectU32);
  if (!number) return std::move(number.error());
  out = static_cast<std::uint32_t>(*number);
  return std::nullopt;
}

// Same limit as the optional u64 overload; only the expected type named in a refusal differs.
std::optional<std::string> read_member(const ArgValue& value, std::uint64_t& out) {
  auto number = unsigned_value(value, std::numeric_limits<std::uint64_t>::max(), kExpectCount);
  if (!number) return std::move(number.error());
  out = *number;
  return std::nullopt;
}

std::optional<std::string> read_member(const ArgValue& value, std::optional<std::uint64_t>& out) {
  if (value.is_null()) {
    out.reset();
    return std::nullopt;
  }
  auto number = unsigned_value(value, std::numeric_limits<std::uint64_t>::max(), kExpectU64);
  if (!number) return std::move(number.error());
  out = *number;
  return std::nullopt;
}

std::string duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

// `fields` is the full number of declared fields, not of those left out: [] for a type with one
// required field ends in "with 1 element".
std::string too_short(std::size_t length, std::string_view type, std::size_t fields) {
  return "invalid length " + std::to_string(length) + ", expected struct " + std::string(type) +
         " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

std::string too_long(std::size_t length) {
  return "invalid length " + std::to_string(length) + ", expected fewer elements in array";
}

// Sorting indices leaves the members as sent: keys "roomId", "path", "Path" give 2, 1, 0.
// Stability decides which failure is reported for a repeated key: in {"path":1,"path":"/a"} the 1
// is read first, so its wrong type is the answer and not the duplicate.
std::vector<std::size_t> sorted_member_order(const std::vector<ArgMember>& members) {
  std::vector<std::size_t> order(members.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // std::string compares bytes as unsigned char, which is the byte order of the keys.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return members[a].key < members[b].key; });
  return order;
}

}  // namespace lanternwick::commands::detail
