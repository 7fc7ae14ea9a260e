#pragma once
// Table-driven record readers: every JSON record of the system is read by the same strict rules.
//
// How a record declares itself
// ----------------------------
// A record is a plain struct plus one specialisation of RecordFields that lists its fields in
// declared order (the order of the array form) with key, member and presence:
//
//   struct UserInfo {
//     std::string id;
//     std::string email;
//     std::string role;
//   };
//   struct AccountSessionResponse {
//     std::optional<bool> requires_2fa;
//     std::optional<std::string> pending_token;
//     std::optional<UserInfo> user;
//   };
//
//   namespace lanternwick::json {
//   template <>
//   struct RecordFields<UserInfo> {
//     static constexpr std::string_view name = "UserInfo";
//     static constexpr auto fields = std::make_tuple(field("id", &UserInfo::id),
//                                                    field("email", &UserInfo::email),
//                                                    field("role", &UserInfo::role));
//   };
//   template <>
//   struct RecordFields<AccountSessionResponse> {
//     static constexpr std::string_view name = "AccountSessionResponse";
//     static constexpr auto fields = std::make_tuple(
//         field("requires2FA", &AccountSessionResponse::requires_2fa, Presence::kOptional),
//         field("pendingToken", &AccountSessionResponse::pending_token, Presence::kOptional),
//         field("user", &AccountSessionResponse::user, Presence::kOptional));
//   };
//   }  // namespace lanternwick::json
//
//   Result<AccountSessionResponse> r = json::read_record<AccountSessionResponse>(body);
//
// Entry points (whole input): parse_record<T> / parse_json<T> give JsonResult<T> with the reader's
// own JsonReadError; read_record<T> / read_json<T> give Result<T> with CoreError::network carrying
// the error's text. parse_json<T> also reads non-record tops, e.g. std::vector<std::string>.
//
// The member's type decides the form of the value:
//   std::string                   text: a JSON string
//   bool                          flag: true or false
//   std::uint8_t, std::uint32_t,  count: a JSON integer from 0 to the width's largest value
//   std::uint64_t                 (named "u8", "u32", "u64" in errors)
//   std::vector<X>                list of X: a JSON array, order and repeats kept
//   std::set<X>                   set of X: a JSON array, held once each and in ascending order
//                                 (std::set<std::uint32_t> is the "set of 32-bit counts")
//   a struct with RecordFields    nested record, in object or array form
//   StringOrNumber                a JSON string or number, kept in its four-form value
//   nlohmann::json                any JSON value, as a tree
//   std::optional<X>              X, or `null` for no value
// A number-or-text field holds its text in a std::string and is declared with
// number_or_text_field("fileSize", &RemoteFile::file_size) instead of field().
//
// Presence (what an absent key, or an array that ends before the position, does):
//   kRequired          absent key: "missing field `{key}`"; array end: "invalid length {i}, ..."
//   kOptional          absent key: no value; array end: invalid length (member std::optional)
//   kOptionalTrailing  absent key or array end: no value (member std::optional)
//   kDefaultEmpty      absent key or array end: empty list or set; `null` is refused
//   kDefaultFalse      absent key or array end: false; `null` is refused (member bool)
// `null` is a value only for std::optional members (and number-or-text, where it gives "0").
// Mismatches between presence and member type, and repeated keys, are compile errors.
//
// The rules every reader keeps: the input is one record in object form ({...}, keys matched byte
// for byte, unknown keys skipped with their value, a known key given twice refused before its value
// is read) or array form ([...], element i is the field at position i, one element too many is
// "trailing characters"), optionally surrounded by white space; records and lists nest at most 127
// levels; every error text ends in " at line L column C". See core/json/reader.h.
//
// Readers keep no state: any thread may read any input at any time.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error/error.h"
#include "core/json/read_error.h"
#include "core/json/reader.h"
#include "core/json/string_or_number.h"

namespace lanternwick::json {

enum class Presence : std::uint8_t {
  kRequired,
  kOptional,
  kOptionalTrailing,
  kDefaultEmpty,
  kDefaultFalse,
};

enum class Form : std::uint8_t {
  kByType,        // decided by the member's type
  kNumberOrText,  // a JSON string, number or null turned into text (std::string member)
};

template <class Record, class Member, Form kForm = Form::kByType>
struct Field {
  using record_type = Record;
  using member_type = Member;
  static constexpr Form form = kForm;

  std::string_view key;
  Member Record::*member;
  Presence presence;
};

template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view key, Member Record::*member,
                                      Presence presence = Presence::kRequired) {
  return {key, member, presence};
}

template <class Record>
constexpr Field<Record, std::string, Form::kNumberOrText> number_or_text_field(
    std::string_view key, std::string Record::*member, Presence presence = Presence::kRequired) {
  return {key, member, presence};
}

// Specialise for every record type: `name` (as error texts show it) and `fields`, a tuple of
// field()s in declared order.
template <class T>
struct RecordFields;

template <class T>
concept JsonRecord = requires {
  { RecordFields<T>::name } -> std::convertible_to<std::string_view>;
  RecordFields<T>::fields;
};

// True for a record whose RecordFields declare `static constexpr bool holds_secret = true;` (it
// carries a bearer or refresh token). Reading one, or a record nested in one, a refused string is
// described by its kind only ("invalid type: a string, expected a boolean"), so that a token sent
// in the wrong place never reaches an error text; the record writers refuse it (writer.h).
template <class T>
concept HoldsSecret = JsonRecord<T> && requires {
  requires RecordFields<T>::holds_secret;
};

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class X>
struct IsOptional<std::optional<X>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class X, class A>
struct IsVector<std::vector<X, A>> : std::true_type {};
template <class T>
struct IsSet : std::false_type {};
template <class X, class C, class A>
struct IsSet<std::set<X, C, A>> : std::true_type {};

template <class T>
inline constexpr bool kAlwaysFalse = false;

template <JsonRecord T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(RecordFields<T>::fields)>>;
}

template <JsonRecord T, std::size_t I>
constexpr auto field_at() {
  return std::get<I>(RecordFields<T>::fields);
}

template <JsonRecord T, std::size_t I>
constexpr bool field_is_well_formed() {
  constexpr auto f = field_at<T, I>();
  using M = typename decltype(f)::member_type;
  static_assert(std::is_same_v<typename decltype(f)::record_type, T>,
                "a field's member pointer must point into the record that lists it");
  if constexpr (decltype(f)::form == Form::kNumberOrText) {
    static_assert(f.presence == Presence::kRequired,
                  "a number-or-text field is required (its null already gives \"0\")");
  }
  if constexpr (f.presence == Presence::kRequired) {
    static_assert(!IsOptional<M>::value, "a required field needs a plain member, not optional");
  } else if constexpr (f.presence == Presence::kOptional ||
                       f.presence == Presence::kOptionalTrailing) {
    static_assert(IsOptional<M>::value, "an optional field needs a std::optional member");
  } else if constexpr (f.presence == Presence::kDefaultEmpty) {
    static_assert(IsVector<M>::value || IsSet<M>::value,
                  "a default-empty field needs a std::vector or std::set member");
  } else if constexpr (f.presence == Presence::kDefaultFalse) {
    static_assert(std::is_same_v<M, bool>, "a default-false field needs a bool member");
  }
  return true;
}

template <JsonRecord T, std::size_t... I>
constexpr bool record_is_well_formed(std::index_sequence<I...>) {
  constexpr std::array<std::string_view, sizeof...(I)> keys{field_at<T, I>().key...};
  for (std::size_t a = 0; a < keys.size(); ++a) {
    for (std::size_t b = a + 1; b < keys.size(); ++b) {
      if (keys[a] == keys[b]) return false;
    }
  }
  return (field_is_well_formed<T, I>() && ...);
}

template <JsonRecord T>
constexpr bool record_is_well_formed() {
  return record_is_well_formed<T>(std::make_index_sequence<field_count<T>()>{});
}

template <JsonRecord T>
inline constexpr auto kKeys = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{field_at<T, I>().key...};
}
(std::make_index_sequence<field_count<T>()>{});

template <JsonRecord T>
bool read_record_value(JsonReader& reader, T& out);
template <JsonRecord T>
bool read_record_body(JsonReader& reader, T& out);

// Reads one value of the form `M` stands for.
template <class M>
bool read_value(JsonReader& reader, M& out) {
  if constexpr (std::is_same_v<M, std::string>) {
    return reader.read_text(out);
  } else if constexpr (std::is_same_v<M, bool>) {
    return reader.read_flag(out);
  } else if constexpr (std::is_same_v<M, std::uint8_t> || std::is_same_v<M, std::uint32_t> ||
                       std::is_same_v<M, std::uint64_t>) {
    constexpr std::string_view expected = std::is_same_v<M, std::uint8_t>    ? "u8"
                                          : std::is_same_v<M, std::uint32_t> ? "u32"
                                                                             : "u64";
    std::uint64_t value = 0;
    if (!reader.read_count(std::numeric_limits<M>::max(), expected, value)) return false;
    out = static_cast<M>(value);
    return true;
  } else if constexpr (std::is_same_v<M, StringOrNumber>) {
    return reader.read_string_or_number(out);
  } else if constexpr (std::is_same_v<M, nlohmann::json>) {
    return reader.read_any(&out);
  } else if constexpr (IsOptional<M>::value) {
    switch (reader.take_null()) {
      case JsonReader::Null::kNull:
        out.reset();
        return true;
      case JsonReader::Null::kFailed:
        return false;
      case JsonReader::Null::kValue:
        break;
    }
    typename M::value_type value{};
    if (!read_value(reader, value)) return false;
    out = std::move(value);
    return true;
  } else if constexpr (IsVector<M>::value || IsSet<M>::value) {
    if (!reader.open_list({"a sequence"})) return false;
    out.clear();
    bool first = true;
    bool ok = true;
    for (;;) {
      const JsonReader::Step step = reader.next_element(first);
      if (step == JsonReader::Step::kEnd) break;
      typename M::value_type element{};
      if (step == JsonReader::Step::kFailed || !read_value(reader, element)) {
        ok = false;
        break;
      }
      if constexpr (IsVector<M>::value) {
        out.push_back(std::move(element));
      } else {
        out.insert(std::move(element));
      }
    }
    return reader.close_array(ok);
  } else if constexpr (JsonRecord<M>) {
    return read_record_value(reader, out);
  } else {
    static_assert(kAlwaysFalse<M>, "no JSON form for this member type");
    return false;
  }
}

template <class T, class F>
bool read_field(JsonReader& reader, T& out, const F& f) {
  if constexpr (F::form == Form::kNumberOrText) {
    return deserialize_string_or_number(reader, out.*(f.member));
  } else {
    return read_value(reader, out.*(f.member));
  }
}

// What a field without a value gets (presences other than required).
template <class T, class F>
void set_absent(T& out, const F& f) {
  auto& member = out.*(f.member);
  using M = std::remove_cvref_t<decltype(member)>;
  if constexpr (IsOptional<M>::value) {
    member.reset();
  } else if constexpr (IsVector<M>::value || IsSet<M>::value) {
    member.clear();
  } else if constexpr (std::is_same_v<M, bool>) {
    member = false;
  }
}

template <JsonRecord T, std::size_t... I>
bool read_field_at(JsonReader& reader, T& out, std::size_t index, std::index_sequence<I...>) {
  bool ok = false;
  // The fold only picks the field at `index`; its own value says nothing the result does not.
  static_cast<void>(
      ((index == I ? (ok = read_field(reader, out, field_at<T, I>()), true) : false) || ...));
  return ok;
}

template <JsonRecord T, std::size_t I>
bool settle_absent(JsonReader& reader, T& out, bool seen) {
  if (seen) return true;
  constexpr auto f = field_at<T, I>();
  if constexpr (f.presence == Presence::kRequired) {
    reader.fail_here("missing field `" + std::string(f.key) + "`");
    return false;
  } else {
    set_absent(out, f);
    return true;
  }
}

template <JsonRecord T, std::size_t... I>
bool read_object_form(JsonReader& reader, T& out, std::index_sequence<I...> all) {
  constexpr std::size_t kCount = sizeof...(I);
  std::array<bool, kCount> seen{};
  bool first = true;
  std::string_view key;
  for (;;) {
    const JsonReader::Step step = reader.next_key(first, key);
    if (step == JsonReader::Step::kFailed) return false;
    if (step == JsonReader::Step::kEnd) break;
    std::size_t index = 0;
    while (index < kCount && kKeys<T>[index] != key) ++index;
    if (index == kCount) {
      if (!reader.read_colon() || !reader.skip_value()) return false;
      continue;
    }
    if (seen[index]) {
      reader.fail_here("duplicate field `" + std::string(kKeys<T>[index]) + "`");
      return false;
    }
    seen[index] = true;
    if (!reader.read_colon() || !read_field_at(reader, out, index, all)) return false;
  }
  // Fields without a value are settled in declared order: the first required one fails.
  return (settle_absent<T, I>(reader, out, seen[I]) && ...);
}

inline std::string length_expectation(std::string_view name, std::size_t count) {
  return "struct " + std::string(name) + " with " + std::to_string(count) +
         (count == 1 ? " element" : " elements");
}

template <JsonRecord T, std::size_t I>
bool read_array_position(JsonReader& reader, T& out, bool& first, bool& ended) {
  constexpr auto f = field_at<T, I>();
  if (!ended) {
    switch (reader.next_element(first)) {
      case JsonReader::Step::kFailed:
        return false;
      case JsonReader::Step::kItem:
        return read_field(reader, out, f);
      case JsonReader::Step::kEnd:
        ended = true;
        break;
    }
  }
  if constexpr (f.presence == Presence::kOptionalTrailing ||
                f.presence == Presence::kDefaultEmpty || f.presence == Presence::kDefaultFalse) {
    set_absent(out, f);
    return true;
  } else {
    reader.fail_here("invalid length " + std::to_string(I) + ", expected " +
                     length_expectation(RecordFields<T>::name, field_count<T>()));
    return false;
  }
}

template <JsonRecord T, std::size_t... I>
bool read_array_form(JsonReader& reader, T& out, std::index_sequence<I...>) {
  bool first = true;
  bool ended = false;
  return (read_array_position<T, I>(reader, out, first, ended) && ...);
}

template <JsonRecord T>
bool read_record_value(JsonReader& reader, T& out) {
  static_assert(record_is_well_formed<T>(), "a record lists the same key twice");
  if constexpr (HoldsSecret<T>) {
    // Everything read inside this record, nested records included, hides refused strings.
    JsonReader::HiddenStrings hidden(reader);
    return read_record_body(reader, out);
  } else {
    return read_record_body(reader, out);
  }
}

template <JsonRecord T>
bool read_record_body(JsonReader& reader, T& out) {
  constexpr auto all = std::make_index_sequence<field_count<T>()>{};
  switch (reader.open_record({RecordFields<T>::name, true})) {
    case JsonReader::Open::kObject:
      return reader.close_object(read_object_form(reader, out, all));
    case JsonReader::Open::kArray:
      return reader.close_array(read_array_form(reader, out, all));
    case JsonReader::Open::kFailed:
      break;
  }
  return false;
}

}  // namespace detail

// Reads the whole input as one value of type T (a record, or any member type listed above), with
// only white space around it. The plain form gives the reader's own error; use it where the message
// is wrapped or inspected.
template <class T>
JsonResult<T> parse_json(std::string_view input) {
  JsonReader reader(input);
  T value{};
  detail::read_value(reader, value);
  if (!reader.finish()) return std::unexpected(reader.error());
  return value;
}

// The same, with a failure as CoreError::network carrying the error's text (how a reply that does
// not read is reported).
template <class T>
Result<T> read_json(std::string_view input) {
  auto value = parse_json<T>(input);
  if (!value) return fail(value.error().to_core_error());
  return std::move(*value);
}

template <JsonRecord T>
JsonResult<T> parse_record(std::string_view input) {
  return parse_json<T>(input);
}

template <JsonRecord T>
Result<T> read_record(std::string_view input) {
  return read_json<T>(input);
}

}  // namespace lanternwick::json
