#pragma once
// JSON writing: compact texts and records turned back into JSON.
//
// Three key orders are needed:
//   - request bodies and everything handed to the front end: keys in ascending byte order. Build an
//     nlohmann::json (its objects keep keys sorted) and write it with write_compact();
//     record_to_json() turns a declared record into such a value, a field without a value as null;
//   - files whose keys come in a fixed order: build an nlohmann::ordered_json (insertion order) and
//     write it with write_compact_ordered(); record_to_ordered_json() gives a record's keys in
//     declared order;
//   - sorted_keys() turns an ordered value into a sorted one, recursively.
//
// A record that carries a bearer or refresh token declares `static constexpr bool holds_secret =
// true;` in its RecordFields. The record writers refuse it at compile time, also nested inside
// another record, so that its token cannot reach the front end or a file by a generic write; such a
// record is handed on through an answer that names the keys it passes.
//
// The texts are compact: no white space between tokens; strings escape only the quote, the
// backslash and control characters (non-ASCII is written as UTF-8). Writing never throws: invalid
// UTF-8 in a string (which the readers never produce) is written as U+FFFD. Doubles come out in
// their shortest round-trip form, with an exponent when very large or small ("1e+21").
//
// Stateless; any thread.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/record.h"
#include "core/json/string_or_number.h"

namespace lanternwick::json {

std::string write_compact(const nlohmann::json& value);
std::string write_compact_ordered(const nlohmann::ordered_json& value);

// The same value with every object's keys in ascending byte order.
nlohmann::json sorted_keys(const nlohmann::ordered_json& value);

// `value` as JSON, or null when it has none.
template <class T>
nlohmann::json value_or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  return nlohmann::json(*value);
}

namespace detail {

template <class Json, JsonRecord T>
Json record_to(const T& record);

template <class Json, class M>
Json value_to(const M& value) {
  if constexpr (IsOptional<M>::value) {
    if (!value) return Json(nullptr);
    return value_to<Json>(*value);
  } else if constexpr (IsVector<M>::value || IsSet<M>::value) {
    Json array = Json::array();
    for (const auto& element : value) array.push_back(value_to<Json>(element));
    return array;
  } else if constexpr (JsonRecord<M>) {
    return record_to<Json>(value);
  } else if constexpr (std::is_same_v<M, StringOrNumber>) {
    return std::visit([](const auto& v) { return Json(v); }, value.value);
  } else {
    return Json(value);
  }
}

template <class Json, JsonRecord T>
Json record_to(const T& record) {
  static_assert(!HoldsSecret<T>, "a record that holds a secret is never written whole");
  Json object = Json::object();
  std::apply(
      [&](const auto&... f) {
        ((object[std::string(f.key)] = value_to<Json>(record.*(f.member))), ...);
      },
      RecordFields<T>::fields);
  return object;
}

}  // namespace detail

// A record as a JSON object with its keys in ascending byte order; a field without a value is null,
// number-or-text fields are strings, counts integers, sets and lists arrays.
template <JsonRecord T>
requires(!HoldsSecret<T>) nlohmann::json record_to_json(const T& record) {
  return detail::record_to<nlohmann::json>(record);
}

// The same with the keys in declared order.
template <JsonRecord T>
requires(!HoldsSecret<T>) nlohmann::ordered_json record_to_ordered_json(const T& record) {
  return detail::record_to<nlohmann::ordered_json>(record);
}

}  // namespace lanternwick::json
