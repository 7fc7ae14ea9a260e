/*
 * Defines plain structs and, for each, a RecordFields table that ties JSON keys to members. The
 * order of a table is also the order of positions in a record's array form, while the object form
 * matches keys by name. Every struct has a defaulted equality, so a test can compare a whole
 * record at once. At the end, error_of turns a parse result into one string, which lets long lists
 * of inputs be checked against exact error text. A new member takes part in JSON only once its
 * table lists it.
 */
#pragma once
// Small records that exercise the reading rules, declared the way the service's records are.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/record.h"

namespace lanternwick::json::testing {

struct UserInfo {
  std::string id;
  std::string email;
  std::string role;
  friend bool operator==(const UserInfo&, const UserInfo&) = default;
};

struct Session {
  // Optional keeps an absent flag apart from one sent as false; a plain bool would merge the two.
  std::optional<bool> requires_2fa;
  std::optional<std::string> pending_token;
  std::optional<UserInfo> user;
  friend bool operator==(const Session&, const Session&) = default;
};

// required, optional, optional trailing, required: the array form cannot stop before position 3.
struct Mixed {
  std::string a;
  std::optional<std::string> b;
  std::optional<std::string> c;
  std::string d;
  friend bool operator==(const Mixed&, const Mixed&) = default;
};

// Every presence that may be left off the end of the array.
struct Page {
  std::string room;
  // A vector, so repeated names and their order survive reading, unlike the set in Manifest.
  std::vector<std::string> folders;
  std::optional<std::string> cursor;
  bool has_more = true;  // the reader must set false itself
  friend bool operator==(const Page&, const Page&) = default;
};

// One unsigned width per position, so a single array can probe each upper limit: 255, 4294967295
// and 18446744073709551615.
struct Counts {
  std::uint8_t version = 0;
  std::uint32_t page = 0;
  std::uint64_t total = 0;
  friend bool operator==(const Counts&, const Counts&) = default;
};

struct Manifest {
  std::uint8_t version = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t chunk_size = 0;
  // The set sorts and drops repeats by itself: the input [3,1,3] ends up as {1, 3}.
  std::set<std::uint32_t> completed;
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

struct Sized {
  std::string id;
  // Held as text although its table uses number_or_text_field, so record_to_json writes it as a
  // string, "0" and not 0.
  std::string size;
  friend bool operator==(const Sized&, const Sized&) = default;
};

struct Flags {
  bool ok = false;
  std::optional<bool> maybe;
  friend bool operator==(const Flags&, const Flags&) = default;
};

// Contains itself through a vector, which may be declared over a type that is still incomplete. In
// array form a Tree alternates record and list brackets, which makes it a compact way to reach the
// nesting limit.
struct Tree {
  std::vector<Tree> children;
  friend bool operator==(const Tree&, const Tree&) = default;
};

struct Holder {
  // Takes whatever JSON value arrives, and the levels inside that value count towards the same
  // nesting limit as the record around it.
  nlohmann::json value;
  std::optional<StringOrNumber> raw;
  friend bool operator==(const Holder&, const Holder&) = default;
};

struct Single {
  std::string server_url;
  friend bool operator==(const Single&, const Single&) = default;
};

// A record that carries a token, with a record of its own inside, and one that holds it.
struct Secret {
  std::string token;
  std::optional<Flags> flags;
  friend bool operator==(const Secret&, const Secret&) = default;
};

struct SecretHolder {
  std::vector<Secret> secrets;
  bool ok = false;
  friend bool operator==(const SecretHolder&, const SecretHolder&) = default;
};

}  // namespace lanternwick::json::testing

namespace lanternwick::json {

// Specialisations have to sit in a namespace that encloses the primary template, which is why the
// testing namespace is closed above and opened again for error_of.
template <>
struct RecordFields<testing::UserInfo> {
  static constexpr std::string_view name = "UserInfo";
  static constexpr auto fields = std::make_tuple(field("id", &testing::UserInfo::id),
                                                 field("email", &testing::UserInfo::email),
                                                 field("role", &testing::UserInfo::role));
};

template <>
struct RecordFields<testing::Session> {
  // The name is a separate string and need not match the struct; here, as in several tables below,
  // it differs from the C++ type.
  static constexpr std::string_view name = "AccountSessionResponse";
  static constexpr auto fields =
      std::make_tuple(field("requires2FA", &testing::Session::requires_2fa, Presence::kOptional),
                      field("pendingToken", &testing::Session::pending_token, Presence::kOptional),
                      field("user", &testing::Session::user, Presence::kOptional));
};

template <>
struct RecordFields<testing::Mixed> {
  static constexpr std::string_view name = "Mixed";
  // Positions follow this tuple: a is 0, b is 1, c is 2 and d is 3. Because d is required and
  // last, leaving c off the end would also lose d.
  static constexpr auto fields = std::make_tuple(
      field("a", &testing::Mixed::a), field("b", &testing::Mixed::b, Presence::kOptional),
      field("c", &testing::Mixed::c, Presence::kOptionalTrailing), field("d", &testing::Mixed::d));
};

template <>
struct RecordFields<testing::Page> {
  static constexpr std::string_view name = "RoomManifestResponse";
  // Only room has to be present: {"room":"r","folders":["b","a","b"]} reads without nextCursor or
  // hasMore.
  static constexpr auto fields =
      std::make_tuple(field("room", &testing::Page::room),
                      field("folders", &testing::Page::folders, Presence::kDefaultEmpty),
                      field("nextCursor", &testing::Page::cursor, Presence::kOptionalTrailing),
                      field("hasMore", &testing::Page::has_more, Presence::kDefaultFalse));
};

template <>
struct RecordFields<testing::Counts> {
  static constexpr std::string_view name = "Counts";
  // The order here must stay version, page, total, since the array inputs in the tests rely on it:
  // in [256,0,0] the 256 is checked as a u8.
  static constexpr auto fields = std::make_tuple(field("version", &testing::Counts::version),
                                                 field("page", &testing::Counts::page),
                                                 field("total", &testing::Counts::total));
};

template <>
struct RecordFields<testing::Manifest> {
  static constexpr std::string_view name = "RangeResumeManifest";
  // These keys are spelled with underscores, unlike the camel-case keys of Page, and the ordered
  // writer emits them in just this order.
  static constexpr auto fields =
      std::make_tuple(field("version", &testing::Manifest::version),
                      field("total_bytes", &testing::Manifest::total_bytes),
                      field("chunk_size", &testing::Manifest::chunk_size),
                      field("completed", &testing::Manifest::completed));
};

template <>
struct RecordFields<testing::Sized> {
  static constexpr std::string_view name = "RemoteFile";
  static constexpr auto fields = std::make_tuple(
      field("id", &testing::Sized::id), number_or_text_field("fileSize", &testing::Sized::size));
};

template <>
struct RecordFields<testing::Flags> {
  static constexpr std::string_view name = "Flags";
  static constexpr auto fields =
      std::make_tuple(field("ok", &testing::Flags::ok),
                      field("maybe", &testing::Flags::maybe, Presence::kOptional));
};

template <>
struct RecordFields<testing::Tree> {
  static constexpr std::string_view name = "Tree";
  // The default is what ends the recursion. Both {} and [] are complete leaves, because a missing
  // list becomes an empty one instead of an error.
  static constexpr auto fields =
      std::make_tuple(field("children", &testing::Tree::children, Presence::kDefaultEmpty));
};

template <>
struct RecordFields<testing::Holder> {
  static constexpr std::string_view name = "Holder";
  // As raw may be left off the end, a one-element array such as [[]] is a full Holder whose value
  // is the inner empty array.
  static constexpr auto fields =
      std::make_tuple(field("value", &testing::Holder::value),
                      field("raw", &testing::Holder::raw, Presence::kOptionalTrailing));
};

template <>
struct RecordFields<testing::Single> {
  static constexpr std::string_view name = "PersistedBackendSettings";
  static constexpr auto fields = std::make_tuple(field("serverUrl", &testing::Single::server_url));
};

template <>
struct RecordFields<testing::Secret> {
  static constexpr std::string_view name = "Secret";
  // Declared in this table alone; SecretHolder sets no such flag itself and reaches Secret only as
  // the element type of its list.
  static constexpr bool holds_secret = true;
  static constexpr auto fields =
      std::make_tuple(field("token", &testing::Secret::token),
                      field("flags", &testing::Secret::flags, Presence::kOptionalTrailing));
};

template <>
struct RecordFields<testing::SecretHolder> {
  static constexpr std::string_view name = "SecretHolder";
  static constexpr auto fields = std::make_tuple(field("secrets", &testing::SecretHolder::secrets),
                                                 field("ok", &testing::SecretHolder::ok));
};

}  // namespace lanternwick::json

namespace lanternwick::json::testing {

// The error text of reading `input` as T, or "ok".
template <class T>
std::string error_of(std::string_view input) {
  // The parsed value is dropped and only success or the error text survives, so a test that needs
  // the record itself calls parse_record instead.
  auto result = parse_json<T>(input);
  return result ? std::string("ok") : result.error().text();
}

}  // namespace lanternwick::json::testing
