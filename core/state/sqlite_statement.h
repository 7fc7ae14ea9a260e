#pragma once
// The statement layer under the SQLite store: RAII prepared statements with positional
// parameters, strict column readers, and the 64-bit integer mapping.
//
// Failures come back as the database layer's own description (DbError); the store prefixes it
// with its operation's words. The descriptions are:
//   - SQLite's error message for a failure SQLite reports;
//   - "Invalid column type Null at index: 7, name: total_bytes" when a column's storage class does
//     not fit the type read (classes Null, Integer, Real, Text, Blob);
//   - "Invalid UTF-8 text at index: 5, name: file_name" for a text column holding bad UTF-8;
//   - "Wrong number of parameters passed to query. Got 1, needed 2" for a parameter count mismatch.
//
// Not thread-safe: a statement and its connection are used by one thread at a time (the store's
// lock sees to that). Text parameters are copied by SQLite when bound.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

namespace lanternwick::state::sqlite {

using DbError = std::string;
template <class T>
using DbResult = std::expected<T, DbError>;

// A positional parameter value: NULL, a 64-bit integer or a text.
using SqlValue = std::variant<std::monostate, std::int64_t, std::string_view>;

inline SqlValue text_value(std::string_view text) { return text; }
inline SqlValue text_value(const std::string& text) { return std::string_view(text); }
inline SqlValue text_value(const std::optional<std::string>& text) {
  if (!text) return std::monostate{};
  return std::string_view(*text);
}
inline SqlValue int_value(std::int64_t value) { return value; }
inline SqlValue int_value(std::optional<std::int64_t> value) {
  if (!value) return std::monostate{};
  return *value;
}

// Unsigned 64-bit values are stored as the signed integer with the same bits and read back the
// same way, so values above INT64_MAX survive as negative numbers.
constexpr std::int64_t to_stored(std::uint64_t value) { return static_cast<std::int64_t>(value); }
constexpr std::uint64_t from_stored(std::int64_t value) {
  return static_cast<std::uint64_t>(value);
}

class Statement {
 public:
  // Compiles `sql` (one statement) on `db`; `db` must outlive the statement.
  static DbResult<Statement> prepare(sqlite3* db, std::string_view sql);

  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds ?1..?N in order. The number of values must equal the statement's parameter count.
  // Texts are not copied: what they view must stay alive until the statement has stepped for the
  // last time with them (reset() or rebinding ends that).
  DbResult<void> bind_all(std::span<const SqlValue> values);

  // Advances to the next row: true when a row is ready, false when the statement is done.
  DbResult<bool> step();

  // Binds the values and runs the statement to its end; answers the number of rows it changed.
  DbResult<int> execute(std::span<const SqlValue> values);

  // Makes the statement ready for another run: resets it and clears its bindings.
  void reset();
  // Makes the statement ready for another run, its bindings kept: for a loop that binds every
  // parameter anew each time and reset()s once at its end (clearing 19 bindings a row was a
  // hundredth of a batch's save).
  void rewind();

  // Readers of the current row's columns, by position from 0. A required reader accepts only its
  // own storage class; an optional one also accepts NULL (nullopt).
  DbResult<std::string> text(int index) const;
  DbResult<std::optional<std::string>> optional_text(int index) const;
  DbResult<std::int64_t> integer(int index) const;
  DbResult<std::optional<std::int64_t>> optional_integer(int index) const;
  // text and optional_text read straight into `out`, for listings of thousands of rows; on a
  // failure `out` is left as it was.
  DbResult<void> text_into(int index, std::string& out) const;
  DbResult<void> optional_text_into(int index, std::optional<std::string>& out) const;

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  DbError type_error(int index, int storage_class) const;
  // The current row's text at `index` when it is of the text class and valid UTF-8, viewed in
  // SQLite's own buffer; nullopt for NULL when `nullable`.
  DbResult<std::optional<std::string_view>> view_text(int index, bool nullable) const;
  DbResult<std::optional<std::int64_t>> optional_integer(int index, bool nullable) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// SQLite's current error message on `db`.
DbError last_error(sqlite3* db);

}  // namespace lanternwick::state::sqlite
