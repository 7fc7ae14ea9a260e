#pragma once
// The schema of "state.db": the schema script, the column migrations and the job index.
//
// No schema version exists: the script only creates what is missing and each migration adds its
// column only when the table lacks it, so running everything again on an up-to-date file changes
// nothing. Called on the one connection before the store is handed out.

#include <array>
#include <string_view>

#include "core/error/error.h"
#include "core/state/sqlite_connection.h"

namespace lanternwick::state {

// One column added to a table made before the column existed. All three are fixed texts.
struct ColumnMigration {
  std::string_view table;
  std::string_view column;
  std::string_view declaration;
};

// Applied in this order after the schema script.
inline constexpr std::array<ColumnMigration, 9> kColumnMigrations = {{
    {"transfers", "attempts", "INTEGER NOT NULL DEFAULT 0"},
    {"transfers", "last_retry_at", "TEXT"},
    {"transfers", "job_id", "TEXT"},
    {"transfers", "media_id", "TEXT"},
    {"transfers", "source_modified_ns", "INTEGER"},
    {"transfers", "transfer_strategy", "TEXT"},
    {"transfers", "storage_backend", "TEXT"},
    {"transfers", "folder_path", "TEXT"},
    {"watch_targets", "remote_prefix", "TEXT"},
}};

// The schema script: journal mode WAL, then the seven tables and their eight indexes.
extern const char* const kSchemaScript;

// Brings the database up to date: the schema script ("sqlite migrate failed: ..."), then
// synchronous=NORMAL for the connection, then every column migration in order (the first failure
// ends it with that migration's error), then the index on transfers(job_id)
// ("create transfer job index failed: ...").
Result<void> migrate(const sqlite::Connection& connection);

// Adds `migration.column` when the table lacks a column of exactly that name. Errors:
// "pragma prepare failed: ", "pragma query failed: ", "alter table failed: " + database error.
Result<void> add_missing_column(const sqlite::Connection& connection,
                                const ColumnMigration& migration);

}  // namespace lanternwick::state
