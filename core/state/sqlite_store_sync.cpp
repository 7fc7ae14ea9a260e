// The sync state and sync conflicts tables.

#include <array>

#include "core/state/sqlite_store.h"
#include "core/state/sqlite_store_internal.h"

namespace lanternwick::state {
namespace {

using sqlite::int_value;
using sqlite::SqlValue;
using sqlite::Statement;
using sqlite::text_value;

// Used by both the single and the bulk upsert. A row is identified by watch_id and relative_path
// together; all other columns take the new row's value, NULL included, so an upsert that carries
// no hash clears the one stored before.
constexpr std::string_view kUpsertSyncStateSql =
    "INSERT INTO sync_state (watch_id, relative_path, mtime_millis, size, sha256, "
    "server_media_id, last_seen_at, status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
    "ON CONFLICT(watch_id, relative_path) DO UPDATE SET mtime_millis = excluded.mtime_millis, "
    "size = excluded.size, sha256 = excluded.sha256, server_media_id = excluded.server_media_id, "
    "last_seen_at = excluded.last_seen_at, status = excluded.status";
// Follows the order of sync_state_params. The integer columns can't fail a text check but must
// stay listed, since dropping them would shift the names of the columns after them.
constexpr std::array<std::string_view, 8> kSyncStateColumns = {
    "watch_id", "relative_path",   "mtime_millis", "size",
    "sha256",   "server_media_id", "last_seen_at", "status"};

// There is no ORDER BY, so callers can't rely on the order of the rows.
constexpr std::string_view kListSyncStateSql =
    "SELECT watch_id, relative_path, mtime_millis, size, sha256, server_media_id, last_seen_at, "
    "status FROM sync_state WHERE watch_id = ?1";

// An id that already exists is overwritten in full, resolved_at included. Inserting a resolved
// conflict again with a NULL resolved_at therefore makes it pending again.
constexpr std::string_view kInsertConflictSql =
    "INSERT INTO sync_conflicts (id, watch_id, relative_path, original_path, renamed_path, "
    "detected_at, resolved_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
    "ON CONFLICT(id) DO UPDATE SET watch_id = excluded.watch_id, "
    "relative_path = excluded.relative_path, original_path = excluded.original_path, "
    "renamed_path = excluded.renamed_path, detected_at = excluded.detected_at, "
    "resolved_at = excluded.resolved_at";
// Same order as ?1 to ?7 and as the params in insert_sync_conflict, so a refusal names the right
// column.
constexpr std::array<std::string_view, 7> kConflictColumns = {
    "id",           "watch_id",    "relative_path", "original_path",
    "renamed_path", "detected_at", "resolved_at"};

// This query and kListAllConflictsSql share one row reader that goes by position, so their column
// lists must change together.
constexpr std::string_view kListConflictsForWatchSql =
    "SELECT id, watch_id, relative_path, original_path, renamed_path, detected_at, resolved_at "
    "FROM sync_conflicts WHERE watch_id = ?1 ORDER BY detected_at DESC";
constexpr std::string_view kListAllConflictsSql =
    "SELECT id, watch_id, relative_path, original_path, renamed_path, detected_at, resolved_at "
    "FROM sync_conflicts ORDER BY detected_at DESC";

// The one place that fixes the bind order for sync_state: element 0 goes to ?1 and element 7 to
// ?8. Both upserts use it, so a new column needs a change here, in the SQL and in
// kSyncStateColumns.
std::array<SqlValue, 8> sync_state_params(const SyncStateRow& row) {
  return {text_value(row.watch_id),     text_value(row.relative_path),
          int_value(row.mtime_millis),  int_value(row.size),
          text_value(row.sha256),       text_value(row.server_media_id),
          text_value(row.last_seen_at), text_value(row.status)};
}

// Columns are read in SELECT order and the first failure ends the row, with a label telling which
// column it was, such as "sync_state size decode: " followed by the database error.
Result<SyncStateRow> read_sync_state_row(const Statement& s) {
  auto watch_id = decoded(s.text(0), "sync_state watch_id decode: ");
  if (!watch_id) return fail(std::move(watch_id.error()));
  auto relative_path = decoded(s.text(1), "sync_state relative decode: ");
  if (!relative_path) return fail(std::move(relative_path.error()));
  // Modification time, size, hash and media id are read as optional, so a row lacking them still
  // loads; the other four columns are read as plain text.
  auto mtime = decoded(s.optional_integer(2), "sync_state mtime decode: ");
  if (!mtime) return fail(std::move(mtime.error()));
  auto size = decoded(s.optional_integer(3), "sync_state size decode: ");
  if (!size) return fail(std::move(size.error()));
  auto sha256 = decoded(s.optional_text(4), "sync_state sha decode: ");
  if (!sha256) return fail(std::move(sha256.error()));
  auto media = decoded(s.optional_text(5), "sync_state media decode: ");
  if (!media) return fail(std::move(media.error()));
  auto seen = decoded(s.text(6), "sync_state seen decode: ");
  if (!seen) return fail(std::move(seen.error()));
  auto status = decoded(s.text(7), "sync_state status decode: ");
  if (!status) return fail(std::move(status.error()));
  // One dereference opens only the Result, so mtime and size go into the row still optional.
  // Fields are filled by position.
  return SyncStateRow{
      std::move(*watch_id), std::move(*relative_path), *mtime,           *size,
      std::move(*sha256),   std::move(*media),         std::move(*seen), std::move(*status)};
}

Result<SyncConflict> read_sync_conflict_row(const Statement& s) {
  auto id = decoded(s.text(0), "conflict id decode: ");
  if (!id) return fail(std::move(id.error()));
  auto watch_id = decoded(s.text(1), "conflict watch_id decode: ");
  if (!watch_id) return fail(std::move(watch_id.error()));
  auto relative_path = decoded(s.text(2), "conflict relative decode: ");
  if (!relative_path) return fail(std::move(relative_path.error()));
  auto original_path = decoded(s.text(3), "conflict original decode: ");
  if (!original_path) return fail(std::move(original_path.error()));
  auto renamed_path = decoded(s.text(4), "conflict renamed decode: ");
  if (!renamed_path) return fail(std::move(renamed_path.error()));
  auto detected_at = decoded(s.text(5), "conflict detected decode: ");
  if (!detected_at) return fail(std::move(detected_at.error()));
  // The only optional column of a conflict. Empty means still unresolved, the same test
  // count_pending_conflicts makes with IS NULL.
  auto resolved_at = decoded(s.optional_text(6), "conflict resolved decode: ");
  if (!resolved_at) return fail(std::move(resolved_at.error()));
  return SyncConflict{std::move(*id),
                      std::move(*watch_id),
                      std::move(*relative_path),
                      std::move(*original_path),
                      std::move(*renamed_path),
                      std::move(*detected_at),
                      std::move(*resolved_at)};
}

// Runs one write statement; its failure is "<words> failed: " + the database error.
Result<void> write(const sqlite::Connection& c, std::string_view sql,
                   std::span<const SqlValue> params, std::string_view words) {
  // Success says only that the statement ran. The number of rows it touched is not reported, so an
  // update or delete that matches nothing also succeeds.
  if (auto done = c.execute(sql, params); !done) return fail(failed(words, done.error()));
  return {};
}

// A COUNT(*) query; every failure is "<words> failed: " + the database error.
Result<std::uint64_t> count(const sqlite::Connection& c, std::string_view sql,
                            std::string_view watch_id, std::string_view words) {
  auto statement = c.prepare(sql);
  if (!statement) return fail(failed(words, statement.error()));
  // The query must have exactly one placeholder, ?1, for the watch id.
  const std::array<SqlValue, 1> params = {text_value(watch_id)};
  if (auto bound = statement->bind_all(params); !bound) return fail(failed(words, bound.error()));
  auto row = statement->step();
  if (!row) return fail(failed(words, row.error()));
  // COUNT(*) without GROUP BY yields one row even when nothing matches, so a count of zero arrives
  // as a row holding 0 and does not take this branch.
  if (!*row) return fail(failed(words, "Query returned no rows"));
  auto value = statement->integer(0);
  if (!value) return fail(failed(words, value.error()));
  // Turns the stored integer into the unsigned type that is returned.
  return sqlite::from_stored(*value);
}

// Ends an open transaction after a failure; a failing ROLLBACK leaves the first error standing.
void roll_back(const sqlite::Connection& c) {
  // SQLite ends the transaction by itself on some errors, such as a full disk, and a ROLLBACK
  // would then fail for want of one; hence the check first.
  if (c.in_transaction()) (void)c.execute_batch("ROLLBACK");
}

}  // namespace

Result<void> SqliteTransferStore::upsert_sync_state(const SyncStateRow& row) {
  // Built once, so the values checked for UTF-8 are the very ones written.
  const auto params = sync_state_params(row);
  if (auto valid = require_utf8("upsert sync_state", params, kSyncStateColumns); !valid) {
    return valid;
  }
  return with_lock(*shared_, kPoisonedText, [&](sqlite::Connection& c) {
    return write(c, kUpsertSyncStateSql, params, "upsert sync_state");
  });
}

Result<void> SqliteTransferStore::bulk_upsert_sync_state(const std::vector<SyncStateRow>& rows) {
  // Returns before the lock is taken, so an empty batch opens no transaction and succeeds even
  // when the mutex is poisoned.
  if (rows.empty()) return {};
  // The whole batch is checked before anything is written: bad text in the last row refuses all
  // the rows. The words passed make the refusal read like a failed execute, for example "bulk
  // upsert execute failed: sha256 is not valid UTF-8".
  for (const SyncStateRow& row : rows) {
    const auto params = sync_state_params(row);
    if (auto valid = require_utf8("bulk upsert execute", params, kSyncStateColumns); !valid) {
      return valid;
    }
  }
  return with_lock(*shared_, kPoisonedText, [&](sqlite::Connection& c) -> Result<void> {
    // One transaction makes the batch all or nothing and spares a commit for each row. DEFERRED
    // takes no database lock yet, so a database that is busy with another writer shows up at the
    // first upsert, not here.
    if (auto begun = c.execute_batch("BEGIN DEFERRED"); !begun) {
      return fail(state_error("bulk upsert tx begin failed: ", begun.error()));
    }
    // Taken from the connection's statement cache, so the SQL is prepared at most once for the
    // batch, however many rows it has.
    auto statement = c.cache().get(c.handle(), kUpsertSyncStateSql);
    if (!statement) {
      // The error text is built before the rollback runs, so it describes the first failure and
      // not anything ROLLBACK does. The other failure paths below keep this order too.
      auto error = state_error("bulk upsert prepare failed: ", statement.error());
      roll_back(c);
      return fail(std::move(error));
    }
    Statement& upsert = **statement;
    for (const SyncStateRow& row : rows) {
      const auto params = sync_state_params(row);
      // The outcome is kept while the statement is reset, and only then examined. A failing row
      // thus also leaves the cached statement reset, and no statement is left running when the
      // rollback comes.
      auto done = upsert.execute(params);
      upsert.reset();  // back to the cache, ready for the next row or call
      if (!done) {
        auto error = state_error("bulk upsert execute failed: ", done.error());
        // Undoes the rows already written: if row 300 of 500 fails, the 299 before it are gone as
        // well, and the rest are not tried.
        roll_back(c);
        return fail(std::move(error));
      }
    }
    // A COMMIT can fail, for instance on a busy database, and leave the transaction open. Without
    // the rollback the next BEGIN on this shared connection would fail, because SQLite does not
    // nest transactions.
    if (auto committed = c.execute_batch("COMMIT"); !committed) {
      auto error = state_error("bulk upsert commit failed: ", committed.error());
      roll_back(c);
      return fail(std::move(error));
    }
    return {};
  });
}

Result<std::vector<SyncStateRow>> SqliteTransferStore::list_sync_state(std::string_view watch_id) {
  return with_lock(*shared_, kPoisonedText, [&](sqlite::Connection& c) {
    const std::array<SqlValue, 1> params = {text_value(watch_id)};
    // A watch with no rows gives an empty list, not an error.
    return list_rows(c, kListSyncStateSql, params,
                     {"prepare list sync_state failed: ", "query list sync_state failed: ",
                      "iterate list sync_state failed: "},
                     read_sync_state_row);
  });
}

Result<void> SqliteTransferStore::delete_sync_state(std::string_view watch_id,
                                                    std::string_view relative_path) {
  return with_lock(*shared_, kPoisonedText, [&](sqlite::Connection& c) {
    const std::array<SqlValue, 2> params = {text_value(watch_id), text_value(relative_path)};
    // Both halves of the key are needed, since the same relative path may exist under several
    // watches.
    return write(c, "DELETE FROM sync_state WHERE watch_id = ?1 AND relative_path = ?2", params,
                 "delete sync_state");
  });
}

Result<void> SqliteTransferStore::delete_sync_state_for_watch(std::string_view watch_id) {
  return with_lock(*shared_, kPoisonedText, [&](sqlite::Connection& c) {
    const std::array<SqlValue, 1> params = {text_value(watch_id)};
    // Removes the watch's file states only; its conflicts stay until delete_conflicts_for_watch is
    // called.
    return write(c, "DELETE FROM sync_state WHERE watch_id = ?1", params,
                 "delete sync_state for watch");
  });
}

Result<std::uint64_t> SqliteTransferStore::count_sync_state(std::string_view watch_id) {
  return with_lock(*shared_, kPoisonedText, [&](sqlite::Connection& c) {
    return count(c, "SELECT COUNT(*) FROM sync_state WHERE watch_id = ?1", watch_id,
                 "count sync_state");
  });
}

Result<void> SqliteTransferStore::insert_sync_conflict(const SyncConflict& conflict) {
  const std::array<SqlValue, 7> params = {text_value(conflict.id),
                                          text_value(conflict.watch_id),
                                          text_value(conflict.relative_path),
                                          text_value(conflict.original_path),
                                          text_value(conflict.renamed_path),
                                          text_value(conflict.detected_at),
                                          text_value(conflict.resolved_at)};
  // Runs before the lock, as in the upserts, so a refused conflict leaves any stored row with that
  // id as it was.
  if (auto valid = require_utf8("insert sync_conflict", params, kConflictColumns); !valid) {
    return valid;
  }
  return with_lock(*shared_, kPoisonedText, [&](sqlite::Connection& c) {
    return write(c, kInsertConflictSql, params, "insert sync_conflict");
  });
}

Result<std::vector<SyncConflict>> SqliteTransferStore::list_conflicts(
    const std::optional<std::string>& watch_id) {
  return with_lock(*shared_, kPoisonedText, [&](sqlite::Connection& c) {
    // Shared by both queries, so an error text does not tell whether the listing was for one watch
    // or for all.
    const ListTexts texts = {"prepare list conflicts failed: ", "query list conflicts failed: ",
                             "iterate conflicts failed: "};
    // Only an absent watch_id lists everything. One that is present but empty still filters, and
    // matches just the rows whose watch_id is the empty string.
    if (!watch_id) return list_rows(c, kListAllConflictsSql, {}, texts, read_sync_conflict_row);
    const std::array<SqlValue, 1> params = {text_value(*watch_id)};
    return list_rows(c, kListConflictsForWatchSql, params, texts, read_sync_conflict_row);
  });
}

Result<void> SqliteTransferStore::mark_conflict_resolved(std::string_view id) {
  // Read before waiting for the lock, so the stored time is that of the call, not of the moment
  // the write got its turn.
  const std::string now = current_store_time();
  return with_lock(*shared_, kPoisonedText, [&](sqlite::Connection& c) {
    // The order follows the placeholder numbers, not their place in the SQL: ?1 is the id in the
    // WHERE clause and ?2 the time in SET.
    const std::array<SqlValue, 2> params = {text_value(id), text_value(now)};
    // Nothing tests for an earlier resolution, so marking a conflict twice replaces the first time
    // with the later one. An unknown id succeeds without a change.
    return write(c, "UPDATE sync_conflicts SET resolved_at = ?2 WHERE id = ?1", params,
                 "mark conflict resolved");
  });
}

Result<void> SqliteTransferStore::delete_conflicts_for_watch(std::string_view watch_id) {
  return with_lock(*shared_, kPoisonedText, [&](sqlite::Connection& c) {
    const std::array<SqlValue, 1> params = {text_value(watch_id)};
    // Resolved and pending conflicts go alike.
    return write(c, "DELETE FROM sync_conflicts WHERE watch_id = ?1", params,
                 "delete conflicts for watch");
  });
}

Result<std::uint64_t> SqliteTransferStore::count_pending_conflicts(std::string_view watch_id) {
  return with_lock(*shared_, kPoisonedText, [&](sqlite::Connection& c) {
    // Pending means resolved_at is NULL: with five conflicts of which two carry a time, the answer
    // is 3. An empty text is not NULL and would count as resolved.
    return count(c,
                 "SELECT COUNT(*) FROM sync_conflicts WHERE watch_id = ?1 AND resolved_at IS NULL",
                 watch_id, "count pending conflicts");
  });
}

}  // namespace lanternwick::state
