#pragma once
// command_arg_input: the reader of a command's input record (the `input`, `settings` or `filter`
// argument), one instance per input type declared with InputRecord<T> (command_inputs.h).
//
// The record's value is read in one of two forms:
//   - an object: its keys are taken in ascending byte order, whatever order the call's text has;
//     an unknown key (letter case counts) is skipped with its value; a field's value is checked by
//     its kind and the first refused value ends the read; a known field given twice is refused
//     ("duplicate field `{}`"); then the first required field that did not appear, in declared
//     order, gives "missing field `{}`". So a refused value is reported before a missing field;
//   - an array: element i is the i-th declared field. Only a trailing flag that is true when absent
//     may be left off; a shorter array gives "invalid length {n}, expected struct {T} with {N}
//     elements" once the elements present have passed; a longer one, once all N have passed,
//     "invalid length {n}, expected fewer elements in array". Types without fields take only [].
// Any other value gives "invalid type: {value}, expected struct {T}".
//
// Field kinds follow the member's C++ type:
//   std::string                 text, required              (a JSON string, kept as sent)
//   std::optional<std::string>  optional text               (absent or null: none)
//   std::vector<std::string>    list of texts, required
//   bool                        flag, true when absent      (null refused)
//   std::optional<std::uint32_t> optional u32               (absent or null: none)
//   std::uint64_t               count, required             (expected "size_t")
//   std::optional<std::uint64_t> optional u64               (expected "u64")
// No text carries a line or column. Readers keep nothing and change nothing; any thread.
//
// A worked example. The record (command_inputs.h) is a plain struct, and its InputRecord names it
// and lists its fields in declared order:
//
//   struct UploadInput {
//     std::string room_id;                     // required text
//     std::string path;                        // required text
//     std::optional<std::string> folder_path;  // optional text
//   };
//   template <>
//   struct InputRecord<UploadInput> {
//     static constexpr std::string_view name = "UploadInput";
//     static constexpr auto fields = std::make_tuple(
//         input_field("roomId", &UploadInput::room_id), input_field("path", &UploadInput::path),
//         input_field("folderPath", &UploadInput::folder_path));
//   };
//
// A handler then reads the call's "input" argument with it:
//
//   auto input = command_arg_input<UploadInput>(call.invoke(), "input");
//   if (!input) return call.fail(input.error());  // e.g. "missing field `path`"
//
// {"input":{"roomId":"r1","path":"/a.mov"}} and {"input":["r1","/a.mov",null]} both read as
// {room_id "r1", path "/a.mov", no folder_path}; {"input":{"roomId":"r1"}} answers
// "missing field `path`", and {"input":["r1"]} "invalid length 1, expected struct UploadInput
// with 3 elements". The templates below walk the `fields` tuple once per key or element.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/commands/call/arg_readers.h"
#include "app/commands/call/arg_value.h"
#include "app/commands/call/invoke.h"
#include "app/commands/call/value_rules.h"

namespace lanternwick::commands {

template <class T, class M>
struct InputField {
  std::string_view key;
  M T::*member;
};

template <class T, class M>
constexpr InputField<T, M> input_field(std::string_view key, M T::*member) {
  return {key, member};
}

// Specialised per input type: `static constexpr std::string_view name` (the type's name in
// failure texts) and `static constexpr auto fields` (a tuple of input_field in declared order).
template <class T>
struct InputRecord;

template <class T>
concept InputType = requires {
  { InputRecord<T>::name } -> std::convertible_to<std::string_view>;
  InputRecord<T>::fields;
};

namespace detail {

std::optional<std::string> read_member(const ArgValue& value, std::string& out);
std::optional<std::string> read_member(const ArgValue& value, std::optional<std::string>& out);
std::optional<std::string> read_member(const ArgValue& value, std::vector<std::string>& out);
std::optional<std::string> read_member(const ArgValue& value, bool& out);
std::optional<std::string> read_member(const ArgValue& value, std::optional<std::uint32_t>& out);
std::optional<std::string> read_member(const ArgValue& value, std::uint64_t& out);
std::optional<std::string> read_member(const ArgValue& value, std::optional<std::uint64_t>& out);

template <class M>
inline constexpr bool kRequired =
    std::is_same_v<M, std::string> || std::is_same_v<M, std::vector<std::string>> ||
    std::is_same_v<M, std::uint64_t>;

std::string duplicate_field(std::string_view key);
std::string missing_field(std::string_view key);
std::string too_short(std::size_t length, std::string_view type, std::size_t fields);
std::string too_long(std::size_t length);
// Indices of `members` in ascending byte order of their keys; equal keys keep their order.
std::vector<std::size_t> sorted_member_order(const std::vector<ArgMember>& members);

template <class T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(InputRecord<T>::fields)>>;
}

// Runs `f` on field `index` of T and answers what it answers.
template <class T, class F, std::size_t... I>
std::optional<std::string> on_field(std::size_t index, F&& f, std::index_sequence<I...>) {
  std::optional<std::string> result;
  ((index == I ? (void)(result = f(std::get<I>(InputRecord<T>::fields))) : void()), ...);
  return result;
}

template <class T, class F>
std::optional<std::string> on_field(std::size_t index, F&& f) {
  return on_field<T>(index, std::forward<F>(f), std::make_index_sequence<field_count<T>()>{});
}

template <class T>
std::optional<std::size_t> field_index(std::string_view key) {
  std::optional<std::size_t> found;
  std::size_t i = 0;
  std::apply(
      [&](const auto&... field) {
        ((field.key == key && !found ? (void)(found = i) : void(), ++i), ...);
      },
      InputRecord<T>::fields);
  return found;
}

// A field that did not come: required gives its failure, a flag is true, the rest stays none.
template <class T, class Field>
std::optional<std::string> absent(T& record, const Field& field) {
  using M = std::remove_cvref_t<decltype(record.*(field.member))>;
  if constexpr (kRequired<M>) {
    return missing_field(field.key);
  } else {
    if constexpr (std::is_same_v<M, bool>) record.*(field.member) = true;
    return std::nullopt;
  }
}

template <class T>
ValueResult<T> read_object(const ArgValue& value) {
  constexpr std::size_t kFields = field_count<T>();
  T record{};
  std::array<bool, kFields> seen{};
  for (std::size_t index : sorted_member_order(value.members)) {
    const ArgMember& member = value.members[index];
    const auto field = field_index<T>(member.key);
    if (!field) continue;
    if (seen[*field]) return std::unexpected(duplicate_field(member.key));
    seen[*field] = true;
    auto failure = on_field<T>(
        *field, [&](const auto& f) { return read_member(member.value, record.*(f.member)); });
    if (failure) return std::unexpected(std::move(*failure));
  }
  for (std::size_t i = 0; i < kFields; ++i) {
    if (seen[i]) continue;
    auto failure = on_field<T>(i, [&](const auto& f) { return absent(record, f); });
    if (failure) return std::unexpected(std::move(*failure));
  }
  return record;
}

template <class T>
ValueResult<T> read_array(const ArgValue& value) {
  constexpr std::size_t kFields = field_count<T>();
  const std::size_t length = value.elements.size();
  T record{};
  for (std::size_t i = 0; i < std::min(length, kFields); ++i) {
    auto failure = on_field<T>(
        i, [&](const auto& f) { return read_member(value.elements[i], record.*(f.member)); });
    if (failure) return std::unexpected(std::move(*failure));
  }
  for (std::size_t i = length; i < kFields; ++i) {
    auto failure = on_field<T>(i, [&](const auto& f) -> std::optional<std::string> {
      using M = std::remove_cvref_t<decltype(record.*(f.member))>;
      if constexpr (std::is_same_v<M, bool>) {
        record.*(f.member) = true;
        return std::nullopt;
      } else {
        return too_short(length, InputRecord<T>::name, kFields);
      }
    });
    if (failure) return std::unexpected(std::move(*failure));
  }
  if (length > kFields) return std::unexpected(too_long(length));
  return record;
}

}  // namespace detail

// The record from one JSON value, or the reason it was refused (not yet wrapped).
template <InputType T>
ValueResult<T> read_input_value(const ArgValue& value) {
  if (value.kind == ArgValue::Kind::kObject) return detail::read_object<T>(value);
  if (value.kind == ArgValue::Kind::kArray) return detail::read_array<T>(value);
  return std::unexpected(invalid_type(value, std::string("struct ").append(InputRecord<T>::name)));
}

// The record under `key` of the call, or the failure answer.
template <InputType T>
ArgResult<T> command_arg_input(const Invoke& invoke, std::string_view key) {
  auto found = find_arg(invoke, key);
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found == nullptr) {
    return std::unexpected(
        invalid_args_text(key, invoke.name, missing_key_reason(invoke.name, key)));
  }
  auto record = read_input_value<T>(**found);
  if (!record) return std::unexpected(invalid_args_text(key, invoke.name, record.error()));
  return std::move(*record);
}

// The same for an optional record: an absent key or null gives none.
template <InputType T>
ArgResult<std::optional<T>> command_arg_optional_input(const Invoke& invoke, std::string_view key) {
  auto found = find_arg(invoke, key);
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found == nullptr || (*found)->is_null()) return std::optional<T>();
  auto record = read_input_value<T>(**found);
  if (!record) return std::unexpected(invalid_args_text(key, invoke.name, record.error()));
  return std::optional<T>(std::move(*record));
}

}  // namespace lanternwick::commands
