#include "core/state/sqlite_connection.h"

#include <sqlite3.h>

namespace lanternwick::state::sqlite {

DbResult<Statement*> StatementCache::get(sqlite3* db, std::string_view sql) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == sql) {
      entries_.splice(entries_.begin(), entries_, it);
      entries_.front().second.reset();
      return &entries_.front().second;
    }
  }
  auto prepared = Statement::prepare(db, sql);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  if (entries_.size() >= capacity_) entries_.pop_back();
  entries_.emplace_front(std::string(sql), std::move(*prepared));
  return &entries_.front().second;
}

bool StatementCache::contains(std::string_view sql) const {
  for (const auto& entry : entries_) {
    if (entry.first == sql) return true;
  }
  return false;
}

namespace {

// SQLite counts every allocation it makes for its memory statistics, under a process-wide mutex:
// a large batch's save makes about eight allocations and eight frees per row (the library is built
// without lookaside), and that counting was about a thirteenth of the save's instructions. Nothing
// here reads the statistics or sets a heap limit. sqlite3_config only applies before SQLite is
// first used in the process; after that it answers SQLITE_MISUSE and changes nothing, which is
// fine too. Done once, before the first connection is opened.
void stop_memory_statistics() {
  static const bool once = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)once;
}

}  // namespace

DbResult<Connection> Connection::open(const std::string& utf8_path, int flags) {
  stop_memory_statistics();
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(utf8_path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    DbError error = db != nullptr ? last_error(db) : DbError(sqlite3_errstr(rc));
    sqlite3_close(db);
    return std::unexpected(std::move(error));
  }
  return Connection(db);
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection::~Connection() {
  cache_.clear();
  sqlite3_close(db_);
}

DbResult<int> Connection::execute(std::string_view sql, std::span<const SqlValue> values) const {
  auto statement = prepare(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  return statement->execute(values);
}

DbResult<void> Connection::execute_batch(const char* sql) const {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    DbError error = message != nullptr ? DbError(message) : last_error(db_);
    sqlite3_free(message);
    return std::unexpected(std::move(error));
  }
  return {};
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

}  // namespace lanternwick::state::sqlite
