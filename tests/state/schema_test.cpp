// Opening "state.db": folders, schema, migrations, journal mode and the open's failure texts.

#include <sqlite3.h>

#include <fstream>
#include <set>

#include "core/state/sqlite_store.h"
#include "tests/state/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace lanternwick::state {
namespace {

using lanternwick::testing::TempDir;
using testing::RawDb;

// Names that begin with sqlite_ belong to SQLite itself, such as the automatic indexes behind text
// primary keys, and are left out. A set makes the comparison independent of creation order.
std::set<std::string> schema_objects(RawDb& db, const std::string& type) {
  std::set<std::string> names;
  for (const auto& row : db.rows("SELECT name FROM sqlite_master WHERE type = '" + type +
                                 "' AND name NOT LIKE 'sqlite_%'")) {
    names.insert(row[0]);
  }
  return names;
}

// Column 1 of each table_info row is the name. Rows come in the table's column order, which the
// tests use to check which column is last.
std::vector<std::string> columns_of(RawDb& db, const std::string& table) {
  std::vector<std::string> names;
  for (const auto& row : db.rows("PRAGMA table_info(" + table + ")")) names.push_back(row[1]);
  return names;
}

TEST(StoreOpen, FreshFileHasEveryTableAndIndexInWalMode) {
  TempDir dir;
  // Neither of the two folders exists yet, so the open has to create both.
  const auto path = dir / "nested/folders/state.db";
  auto store = SqliteTransferStore::open(path);
  ASSERT_TRUE(store.has_value()) << store.error().display();

  RawDb db(path);
  EXPECT_EQ(
      schema_objects(db, "table"),
      (std::set<std::string>{"transfers", "transfer_jobs", "transfer_errors", "transfer_events",
                             "watch_targets", "sync_state", "sync_conflicts"}));
  EXPECT_EQ(schema_objects(db, "index"),
            (std::set<std::string>{
                "idx_transfers_updated_at", "idx_transfer_jobs_updated_at",
                "idx_transfer_errors_transfer_id", "idx_transfer_events_transfer_id",
                "idx_transfer_events_occurred_at", "idx_sync_state_watch_id",
                "idx_sync_conflicts_watch", "idx_sync_conflicts_pending", "idx_transfers_job_id"}));
  // WAL mode is recorded in the database file, which is why this separate connection sees it.
  EXPECT_EQ(db.scalar("PRAGMA journal_mode"), "wal");

  const auto transfer_columns = columns_of(db, "transfers");
  // Nineteen columns counted from zero put the last two at 17 and 18.
  ASSERT_EQ(transfer_columns.size(), 19u);
  EXPECT_EQ(transfer_columns[17], "attempts");
  EXPECT_EQ(transfer_columns[18], "last_retry_at");
  EXPECT_EQ(columns_of(db, "watch_targets").back(), "remote_prefix");

  // synchronous and the checkpoint size are properties of the store's own connection.
  const auto pragma = [&](const char* sql) {
    // Stays -1 if the statement yields no row, a value that neither expectation accepts.
    int value = -1;
    (*store)->with_connection_for_testing([&](sqlite3* handle) {
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(handle, sql, -1, &stmt, nullptr);
      if (sqlite3_step(stmt) == SQLITE_ROW) value = sqlite3_column_int(stmt, 0);
      // The statement must be released, as SQLite will not close a connection that still has one
      // open.
      sqlite3_finalize(stmt);
    });
    return value;
  };
  EXPECT_EQ(pragma("PRAGMA synchronous"), 1);  // NORMAL
  EXPECT_EQ(pragma("PRAGMA wal_autocheckpoint"), 4000);
}

TEST(StoreOpen, ReopeningChangesNothing) {
  TempDir dir;
  const auto path = dir / "state.db";
  // The store is a temporary and is destroyed when this statement ends, so the second open below
  // starts anew on an existing file.
  ASSERT_TRUE(SqliteTransferStore::open(path).has_value());
  RawDb db(path);
  // The SQL text of each object is compared as well, so a column added again or an index rebuilt
  // differently would show.
  const auto before = db.rows("SELECT type, name, sql FROM sqlite_master ORDER BY name");
  auto again = SqliteTransferStore::open(path);
  ASSERT_TRUE(again.has_value()) << again.error().display();
  EXPECT_EQ(db.rows("SELECT type, name, sql FROM sqlite_master ORDER BY name"), before);
}

// The planted tables lack the later columns. Opening must add them in place, without losing the
// rows or making them unreadable.
TEST(StoreOpen, OldSchemaGainsMissingColumnsAndItsRowsLoad) {
  TempDir dir;
  const auto path = dir / "state.db";
  {
    // The inner scope closes this connection before the store opens the file.
    RawDb db(path);
    db.exec(
        "CREATE TABLE transfers (id TEXT PRIMARY KEY, kind TEXT NOT NULL, remote_id TEXT, "
        "room_id TEXT NOT NULL, file_name TEXT NOT NULL, local_path TEXT NOT NULL, "
        "total_bytes INTEGER NOT NULL, transferred_bytes INTEGER NOT NULL, state TEXT NOT NULL, "
        "error TEXT, updated_at TEXT NOT NULL);"
        "INSERT INTO transfers VALUES ('t1', 'download', 'r1', 'room', 'a.mov', '/a.mov', 50, 5, "
        "'paused', NULL, '2023-01-01T00:00:00+00:00');"
        "CREATE TABLE watch_targets (id TEXT PRIMARY KEY, room_id TEXT NOT NULL, "
        "local_path TEXT NOT NULL, direction TEXT NOT NULL DEFAULT 'push', "
        "ignore_patterns TEXT NOT NULL DEFAULT '[]', "
        "conflict_strategy TEXT NOT NULL DEFAULT 'rename', "
        "propagate_deletes INTEGER NOT NULL DEFAULT 0, max_parallelism INTEGER NOT NULL DEFAULT 3, "
        "bandwidth_limit_bps INTEGER, rescan_interval_secs INTEGER NOT NULL DEFAULT 300, "
        "stability_ms INTEGER NOT NULL DEFAULT 2000, enabled INTEGER NOT NULL DEFAULT 1, "
        "last_run_at TEXT);"
        "INSERT INTO watch_targets (id, room_id, local_path) VALUES ('w1', 'room', '/w');");
  }
  auto store = SqliteTransferStore::open(path);
  ASSERT_TRUE(store.has_value()) << store.error().display();

  RawDb db(path);
  const auto columns = columns_of(db, "transfers");
  // The old table has 11 columns, and these eight bring it to the 19 of a fresh one.
  for (const char* added : {"attempts", "last_retry_at", "job_id", "media_id", "source_modified_ns",
                            "transfer_strategy", "storage_backend", "folder_path"}) {
    EXPECT_NE(std::find(columns.begin(), columns.end(), added), columns.end()) << added;
  }
  EXPECT_EQ(columns_of(db, "watch_targets").back(), "remote_prefix");

  auto loaded = (*store)->load_transfer("t1");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
  ASSERT_TRUE(loaded->has_value());
  const PersistedTransfer& t = **loaded;
  // Rows from before the change get 0 attempts, while the other new columns load as absent.
  EXPECT_EQ(t.attempts, 0u);
  EXPECT_EQ(t.job_id, std::nullopt);
  EXPECT_EQ(t.folder_path, std::nullopt);
  EXPECT_EQ(t.last_retry_at, std::nullopt);
  EXPECT_EQ(t.remote_id, "r1");
  EXPECT_EQ(t.state, PersistedTransferState::Paused);
  EXPECT_EQ(t.total_bytes, 50u);

  auto target = (*store)->load_watch_target("w1");
  ASSERT_TRUE(target.has_value()) << target.error().display();
  ASSERT_TRUE(target->has_value());
  EXPECT_EQ((*target)->remote_prefix, std::nullopt);
  // The row was inserted without a direction, so this value comes from the old table's own
  // default.
  EXPECT_EQ((*target)->direction, "push");
}

TEST(StoreOpen, FailingMigrationStopsTheOpenAndLeavesTheEarlierOnes) {
  TempDir dir;
  const auto path = dir / "state.db";
  {
    // The stored column differs from "last_retry_at" only in case: the store's exact name check
    // misses it, and SQLite refuses the duplicate.
    RawDb db(path);
    db.exec(
        "CREATE TABLE transfers (id TEXT PRIMARY KEY, kind TEXT NOT NULL, remote_id TEXT, "
        "room_id TEXT NOT NULL, file_name TEXT NOT NULL, local_path TEXT NOT NULL, "
        "total_bytes INTEGER NOT NULL, transferred_bytes INTEGER NOT NULL, state TEXT NOT NULL, "
        "error TEXT, updated_at TEXT NOT NULL, LAST_RETRY_AT TEXT);");
  }
  auto store = SqliteTransferStore::open(path);
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().kind(), ErrorKind::State);
  // SQLite compares column names without regard to case, hence the duplicate.
  EXPECT_EQ(store.error().message(), "alter table failed: duplicate column name: last_retry_at");

  RawDb db(path);
  const auto columns = columns_of(db, "transfers");
  // Columns are added one at a time with no rollback: attempts comes before the failing column and
  // stays, while job_id comes after it and is not added.
  EXPECT_NE(std::find(columns.begin(), columns.end(), "attempts"), columns.end());
  EXPECT_EQ(std::find(columns.begin(), columns.end(), "job_id"), columns.end());
  // The index on job_id is created after the columns, so the open never gets that far.
  EXPECT_EQ(schema_objects(db, "index").count("idx_transfers_job_id"), 0u);
}

TEST(StoreOpen, SchemaScriptFailureKeepsTheStatementsBeforeIt) {
  TempDir dir;
  const auto path = dir / "state.db";
  {
    RawDb db(path);
    // The script keeps a table that already exists, so this one still has no updated_at when the
    // index on that column is created.
    db.exec("CREATE TABLE transfer_jobs (id TEXT PRIMARY KEY, kind TEXT NOT NULL);");
  }
  auto store = SqliteTransferStore::open(path);
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().message(), "sqlite migrate failed: no such column: updated_at");
  RawDb db(path);
  // The index on transfers was made before the failing statement and is kept; the transfer_errors
  // table comes after it and is missing.
  EXPECT_EQ(schema_objects(db, "index").count("idx_transfers_updated_at"), 1u);
  EXPECT_EQ(schema_objects(db, "table").count("transfer_errors"), 0u);
}

TEST(StoreOpen, JobIndexFailure) {
  TempDir dir;
  const auto path = dir / "state.db";
  {
    RawDb db(path);
    // Tables and indexes share one set of names in SQLite, so this table blocks the index of the
    // same name. All earlier steps of the open succeed.
    db.exec("CREATE TABLE idx_transfers_job_id (x);");
  }
  auto store = SqliteTransferStore::open(path);
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().message(),
            "create transfer job index failed: there is already a table named "
            "idx_transfers_job_id");
}

TEST(StoreOpen, FileWhereTheFolderShouldBeIsAnIoError) {
  TempDir dir;
  std::ofstream(dir / "blocker") << "x";
  // A regular file cannot contain a folder, so creating the folders fails before SQLite is called.
  auto store = SqliteTransferStore::open(dir / "blocker" / "sub" / "state.db");
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().kind(), ErrorKind::Io);
  // Only the prefix is compared, because the rest is the system's own wording.
  EXPECT_TRUE(store.error().message().starts_with("create state dir failed: "))
      << store.error().message();
}

TEST(StoreOpen, UnusablePathsAreSqliteOpenFailures) {
  TempDir dir;
  // The parent folder exists, so creating folders succeeds and the failure comes from SQLite
  // itself.
  auto folder = SqliteTransferStore::open(dir.path());  // a folder, not a file
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().kind(), ErrorKind::State);
  EXPECT_EQ(folder.error().message(), "sqlite open failed: unable to open database file");

  // The literal is split after \xff because the a of "ate" is a hex digit and would be read as
  // part of the escape.
  auto not_utf8 = SqliteTransferStore::open(dir /
                                            "st\xff"
                                            "ate.db");
  ASSERT_FALSE(not_utf8.has_value());
  EXPECT_EQ(not_utf8.error().message(), "sqlite open failed: path is not valid UTF-8");
}

TEST(StoreOpen, UriFileNamesCreateTheFolderOfTheirPath) {
  TempDir dir;
  // The folder to create comes from the path inside the URI, with %20 decoded to a space and the
  // query part after the question mark left off.
  const std::string uri = "file:" + (dir / "with%20space/uri.db").string() + "?cache=private";
  auto store = SqliteTransferStore::open(uri);
  ASSERT_TRUE(store.has_value()) << store.error().display();
  EXPECT_TRUE(std::filesystem::exists(dir / "with space" / "uri.db"));
  // Treating the URI as a plain path would have made a folder named "file:" in the working
  // directory.
  EXPECT_FALSE(std::filesystem::exists("file:"));
}

}  // namespace
}  // namespace lanternwick::state
