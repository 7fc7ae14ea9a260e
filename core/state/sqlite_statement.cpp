/*
 * Runs prepared SQLite statements: prepare() compiles the SQL, bind_all() hands over the
 * parameters, step() moves from row to row, and the column readers turn the current row into C++
 * values. Each reader checks the column's storage class before it takes the value, so SQLite's
 * silent conversions don't hide a wrong type. Failures travel back as text in DbResult, built from
 * SQLite's message or from the column's position and name. A statement that has been stepped needs
 * reset() or rewind() before new values can be bound. Views of text, both bound and read, are
 * borrowed, so their lifetime follows the stepping.
 */
#include "core/state/sqlite_statement.h"

#include <sqlite3.h>

#include <utility>

#include "core/text/utf8.h"

namespace lanternwick::state::sqlite {
namespace {

std::string_view storage_class_name(int storage_class) {
  switch (storage_class) {
    case SQLITE_NULL:
      return "Null";
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    // The remaining storage class is SQLITE_BLOB, so the default covers it.
    default:
      return "Blob";
  }
}

}  // namespace

// The message belongs to the connection and is replaced by later calls on it, so it is copied here
// and has to be fetched straight after the failing call.
DbError last_error(sqlite3* db) {
  const char* message = sqlite3_errmsg(db);
  return message != nullptr ? DbError(message) : DbError("unknown database error");
}

DbResult<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    // After a failed prepare stmt is null and sqlite3_finalize() does nothing with null, so the
    // message read next is still that of the prepare.
    sqlite3_finalize(stmt);
    return std::unexpected(last_error(db));
  }
  // SQL that is empty or holds just a comment compiles with SQLITE_OK but yields no statement.
  // Refusing it here keeps a null handle out of the bind and step calls.
  if (stmt == nullptr) return std::unexpected(DbError("empty statement"));
  return Statement(db, stmt);
}

// The source gives up its handle and is left with null, so its destructor finalises nothing and
// the handle is finalised once.
Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this test a self-assignment would finalise the handle and then go on holding it.
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

DbResult<void> Statement::bind_all(std::span<const SqlValue> values) {
  // SQLite answers the highest parameter number, not the number of places it is used: a statement
  // that names ?1 twice needs one value.
  const int needed = sqlite3_bind_parameter_count(stmt_);
  if (static_cast<std::size_t>(needed) != values.size()) {
    return std::unexpected("Wrong number of parameters passed to query. Got " +
                           std::to_string(values.size()) + ", needed " + std::to_string(needed));
  }
  for (int i = 0; i < needed; ++i) {
    const SqlValue& value = values[static_cast<std::size_t>(i)];
    int rc = SQLITE_OK;
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
      // SQLite numbers parameters from 1 while the span counts from 0, so values[0] goes to ?1.
      rc = sqlite3_bind_int64(stmt_, i + 1, *number);
    } else if (const auto* text = std::get_if<std::string_view>(&value)) {
      // Every caller steps while its values live: a copy of each text per row was a tenth of a
      // large batch's save.
      rc =
          sqlite3_bind_text64(stmt_, i + 1, text->data(), text->size(), SQLITE_STATIC, SQLITE_UTF8);
    } else {
      rc = sqlite3_bind_null(stmt_, i + 1);
    }
    // The loop ends at the first failure and leaves the earlier parameters bound. Binding to a
    // statement that was stepped and not reset also ends here, as a misuse error.
    if (rc != SQLITE_OK) return std::unexpected(last_error(db_));
  }
  return {};
}

DbResult<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(last_error(db_));
}

// Rows the statement returns are stepped over and dropped. The statement is not reset afterwards,
// so a caller that runs it again calls reset() or rewind() first.
DbResult<int> Statement::execute(std::span<const SqlValue> values) {
  if (auto bound = bind_all(values); !bound) return std::unexpected(std::move(bound.error()));
  for (;;) {
    auto more = step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
  }
  // SQLite keeps this count per connection, for the latest INSERT, UPDATE or DELETE. It has to be
  // read before another statement runs, and after any other kind of statement it still shows the
  // earlier count.
  return sqlite3_changes(db_);
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  // sqlite3_reset() keeps the bindings, so they are cleared separately. This also drops the
  // pointers to the callers' texts, which SQLite holds without a copy.
  sqlite3_clear_bindings(stmt_);
}

void Statement::rewind() { sqlite3_reset(stmt_); }

DbError Statement::type_error(int index, int storage_class) const {
  // sqlite3_column_name() can answer null when memory runs out, and appending a null pointer to a
  // string is undefined, so the name then becomes empty.
  const char* name = sqlite3_column_name(stmt_, index);
  return "Invalid column type " + std::string(storage_class_name(storage_class)) +
         " at index: " + std::to_string(index) + ", name: " + (name != nullptr ? name : "");
}

// One look-up of the column for its class and its bytes: the listings read tens of thousands of
// columns a poll, and each sqlite3_column_* call finds the column and checks the connection again.
// The value is read under the store's own lock, which serialises every use of the connection.
DbResult<std::optional<std::string_view>> Statement::view_text(int index, bool nullable) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, index);
  const int storage_class = sqlite3_value_type(value);
  if (storage_class == SQLITE_NULL && nullable) return std::nullopt;
  if (storage_class != SQLITE_TEXT) return std::unexpected(type_error(index, storage_class));
  // The class was read first because a conversion may change it, and the text is fetched before
  // its size so that the size counts the bytes of this UTF-8 form. The view ends with the next
  // step, reset or finalise.
  const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(value));
  const int size = sqlite3_value_bytes(value);
  const std::string_view text =
      data != nullptr ? std::string_view(data, static_cast<std::size_t>(size)) : std::string_view();
  if (!text::is_valid_utf8(text)) {
    const char* name = sqlite3_column_name(stmt_, index);
    return std::unexpected("Invalid UTF-8 text at index: " + std::to_string(index) +
                           ", name: " + (name != nullptr ? name : ""));
  }
  return text;
}

DbResult<std::int64_t> Statement::integer(int index) const {
  auto value = optional_integer(index, false);
  if (!value) return std::unexpected(std::move(value.error()));
  // The first star opens the result and the second the optional. The optional holds a value here,
  // because with nullable false a NULL has already become a type error.
  return **value;
}

DbResult<std::optional<std::int64_t>> Statement::optional_integer(int index) const {
  return optional_integer(index, true);
}

DbResult<std::optional<std::int64_t>> Statement::optional_integer(int index, bool nullable) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, index);
  const int storage_class = sqlite3_value_type(value);
  if (storage_class == SQLITE_NULL && nullable) return std::nullopt;
  // sqlite3_value_int64() would convert instead of failing, for example the real 3.7 to 3 or the
  // text '12' to 12, so any other class is refused first.
  if (storage_class != SQLITE_INTEGER) return std::unexpected(type_error(index, storage_class));
  return sqlite3_value_int64(value);
}

DbResult<std::string> Statement::text(int index) const {
  auto text = view_text(index, false);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::string(**text);
}

DbResult<std::optional<std::string>> Statement::optional_text(int index) const {
  auto text = view_text(index, true);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::nullopt;
  return std::string(**text);
}

DbResult<void> Statement::text_into(int index, std::string& out) const {
  auto text = view_text(index, false);
  if (!text) return std::unexpected(std::move(text.error()));
  // Assigning into the caller's string lets it keep its buffer from row to row, where text()
  // builds a new string each time.
  out.assign(**text);
  return {};
}

DbResult<void> Statement::optional_text_into(int index, std::optional<std::string>& out) const {
  auto text = view_text(index, true);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) {
    out.reset();
  } else if (out) {
    // A string that is already there is overwritten in place to reuse its buffer; a new one is
    // made just when the optional is empty.
    out->assign(**text);
  } else {
    out.emplace(**text);
  }
  return {};
}

}  // namespace lanternwick::state::sqlite
