#pragma once
// Connection: one open SQLite database handle with its cache of prepared statements.
//
// The handle is closed when the Connection goes away, after every cached statement has been
// finalised. The cache keeps at most kStatementCacheCapacity statements keyed by their SQL text and
// drops the least recently used first; only statements that are reused on a hot path (the bulk
// sync-state upsert) go through it.
//
// Not thread-safe: the owner serialises all use (the store's one lock). The connection is opened
// without SQLite's own mutex for that reason.

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <utility>

#include "core/state/sqlite_statement.h"

namespace lanternwick::state::sqlite {

inline constexpr std::size_t kStatementCacheCapacity = 16;

class StatementCache {
 public:
  explicit StatementCache(std::size_t capacity = kStatementCacheCapacity) : capacity_(capacity) {}

  // The cached statement for `sql`, prepared on `db` and added when missing. The statement comes
  // back reset; the pointer stays valid until the next call of get(). Hand it back with
  // Statement::reset() when done.
  DbResult<Statement*> get(sqlite3* db, std::string_view sql);

  std::size_t size() const { return entries_.size(); }
  bool contains(std::string_view sql) const;
  void clear() { entries_.clear(); }

 private:
  std::size_t capacity_;
  std::list<std::pair<std::string, Statement>> entries_;  // most recently used first
};

class Connection {
 public:
  // Opens `utf8_path` with the given sqlite3_open_v2 flags. On failure the handle is closed and
  // SQLite's message is answered.
  static DbResult<Connection> open(const std::string& utf8_path, int flags);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&&) = delete;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* handle() const { return db_; }

  DbResult<Statement> prepare(std::string_view sql) const { return Statement::prepare(db_, sql); }

  // Prepares, binds and runs one statement to its end; answers the rows it changed.
  DbResult<int> execute(std::string_view sql, std::span<const SqlValue> values) const;

  // Runs a batch of statements in order, ignoring any rows they return.
  DbResult<void> execute_batch(const char* sql) const;

  // True while an explicit transaction is open.
  bool in_transaction() const;

  StatementCache& cache() { return cache_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}

  sqlite3* db_ = nullptr;
  StatementCache cache_;  // declared after db_: finalised before the handle closes
};

}  // namespace lanternwick::state::sqlite
