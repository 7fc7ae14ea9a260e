#include "core/state/schema.h"

#include <string>
#include <vector>

namespace lanternwick::state {

const char* const kSchemaScript = R"sql(
PRAGMA journal_mode = WAL;

CREATE TABLE IF NOT EXISTS transfers (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    job_id TEXT,
    remote_id TEXT,
    media_id TEXT,
    transfer_strategy TEXT,
    storage_backend TEXT,
    room_id TEXT NOT NULL,
    file_name TEXT NOT NULL,
    local_path TEXT NOT NULL,
    folder_path TEXT,
    total_bytes INTEGER NOT NULL,
    source_modified_ns INTEGER,
    transferred_bytes INTEGER NOT NULL,
    state TEXT NOT NULL,
    error TEXT,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_transfers_updated_at ON transfers(updated_at);

CREATE TABLE IF NOT EXISTS transfer_jobs (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    room_id TEXT NOT NULL,
    label TEXT NOT NULL,
    destination_path TEXT,
    folder_path TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_transfer_jobs_updated_at ON transfer_jobs(updated_at);

CREATE TABLE IF NOT EXISTS transfer_errors (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    transfer_id TEXT NOT NULL,
    occurred_at TEXT NOT NULL,
    attempt INTEGER NOT NULL,
    http_status INTEGER,
    error_kind TEXT NOT NULL,
    message TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_transfer_errors_transfer_id
    ON transfer_errors(transfer_id, occurred_at);

CREATE TABLE IF NOT EXISTS transfer_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    transfer_id TEXT NOT NULL,
    direction TEXT NOT NULL,
    event_type TEXT NOT NULL,
    bytes_delta INTEGER NOT NULL,
    occurred_at TEXT NOT NULL,
    duration_ms INTEGER
);
CREATE INDEX IF NOT EXISTS idx_transfer_events_transfer_id ON transfer_events(transfer_id);
CREATE INDEX IF NOT EXISTS idx_transfer_events_occurred_at ON transfer_events(occurred_at);

CREATE TABLE IF NOT EXISTS watch_targets (
    id TEXT PRIMARY KEY,
    room_id TEXT NOT NULL,
    local_path TEXT NOT NULL,
    direction TEXT NOT NULL DEFAULT 'push',
    ignore_patterns TEXT NOT NULL DEFAULT '[]',
    conflict_strategy TEXT NOT NULL DEFAULT 'rename',
    propagate_deletes INTEGER NOT NULL DEFAULT 0,
    max_parallelism INTEGER NOT NULL DEFAULT 3,
    bandwidth_limit_bps INTEGER,
    rescan_interval_secs INTEGER NOT NULL DEFAULT 300,
    stability_ms INTEGER NOT NULL DEFAULT 2000,
    enabled INTEGER NOT NULL DEFAULT 1,
    last_run_at TEXT
);

CREATE TABLE IF NOT EXISTS sync_state (
    watch_id TEXT NOT NULL,
    relative_path TEXT NOT NULL,
    mtime_millis INTEGER,
    size INTEGER,
    sha256 TEXT,
    server_media_id TEXT,
    last_seen_at TEXT NOT NULL,
    status TEXT NOT NULL,
    PRIMARY KEY (watch_id, relative_path)
);
CREATE INDEX IF NOT EXISTS idx_sync_state_watch_id ON sync_state(watch_id);

CREATE TABLE IF NOT EXISTS sync_conflicts (
    id TEXT PRIMARY KEY,
    watch_id TEXT NOT NULL,
    relative_path TEXT NOT NULL,
    original_path TEXT NOT NULL,
    renamed_path TEXT NOT NULL,
    detected_at TEXT NOT NULL,
    resolved_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_sync_conflicts_watch ON sync_conflicts(watch_id);
CREATE INDEX IF NOT EXISTS idx_sync_conflicts_pending ON sync_conflicts(watch_id, resolved_at);
)sql";

namespace {

// Per connection: in WAL mode NORMAL never corrupts or loses a committed row when the process is
// killed; only an OS crash can roll back the last commits. FULL would fsync every single-row save.
constexpr const char* kSynchronousPragma = "PRAGMA synchronous = NORMAL;";

// Per connection: the log is copied back into the database (two fsyncs) once it holds this many
// pages. SQLite's 1000 made a queue of 10,000 files pay a checkpoint every few thousand rows, and
// copy the id index's pages, rewritten by each of its transactions, once per checkpoint; at 4000
// (16 MB of log) most large batches fit between two.
constexpr const char* kCheckpointPragma = "PRAGMA wal_autocheckpoint = 4000;";

// Per connection: SQLite's 2 MB page cache holds less than a queue of 10,000 transfers (about
// 5 MB with its indexes), so every poll read most of its pages back from the file. 16 MiB holds
// a queue several times that size; the cache grows only as pages are read.
constexpr const char* kCacheSizePragma = "PRAGMA cache_size = -16384;";

constexpr std::string_view kJobIndex =
    "CREATE INDEX IF NOT EXISTS idx_transfers_job_id ON transfers(job_id)";

CoreError state_error(std::string_view prefix, const std::string& detail) {
  return CoreError::state(std::string(prefix) + detail);
}

}  // namespace

Result<void> add_missing_column(const sqlite::Connection& connection,
                                const ColumnMigration& migration) {
  const std::string pragma = "PRAGMA table_info(" + std::string(migration.table) + ")";
  auto statement = connection.prepare(pragma);
  if (!statement) return fail(state_error("pragma prepare failed: ", statement.error()));
  if (auto bound = statement->bind_all({}); !bound) {
    return fail(state_error("pragma query failed: ", bound.error()));
  }

  std::vector<std::string> names;
  for (;;) {
    auto row = statement->step();
    if (!row || !*row) break;  // a failing step ends the collection with what was read
    if (auto name = statement->text(1)) names.push_back(std::move(*name));
  }
  for (const auto& name : names) {
    if (name == migration.column) return {};
  }

  const std::string alter = "ALTER TABLE " + std::string(migration.table) + " ADD COLUMN " +
                            std::string(migration.column) + " " +
                            std::string(migration.declaration);
  if (auto altered = connection.execute(alter, {}); !altered) {
    return fail(state_error("alter table failed: ", altered.error()));
  }
  return {};
}

Result<void> migrate(const sqlite::Connection& connection) {
  if (auto done = connection.execute_batch(kSchemaScript); !done) {
    return fail(state_error("sqlite migrate failed: ", done.error()));
  }
  if (auto done = connection.execute_batch(kSynchronousPragma); !done) {
    return fail(state_error("sqlite synchronous failed: ", done.error()));
  }
  if (auto done = connection.execute_batch(kCheckpointPragma); !done) {
    return fail(state_error("sqlite checkpoint size failed: ", done.error()));
  }
  if (auto done = connection.execute_batch(kCacheSizePragma); !done) {
    return fail(state_error("sqlite cache size failed: ", done.error()));
  }
  for (const auto& migration : kColumnMigrations) {
    if (auto added = add_missing_column(connection, migration); !added) return added;
  }
  if (auto created = connection.execute(kJobIndex, {}); !created) {
    return fail(state_error("create transfer job index failed: ", created.error()));
  }
  return {};
}

}  // namespace lanternwick::state
