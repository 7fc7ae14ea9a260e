// Watch targets, sync state and sync conflicts.

#include "tests/state/store_fixture.h"

namespace lanternwick::state {
namespace {

using testing::RawDb;

// The numbers 4, 60, 500 and 1,000,000 all lie above the lower bounds that loading applies, so a
// target saved from here reads back equal to itself. The optional fields are filled too, which
// lets a later save show that they can be cleared.
WatchTarget sample_target(const std::string& id) {
  WatchTarget w;
  w.id = id;
  w.room_id = "room-1";
  w.local_path = "/home/u/Footage";
  w.direction = "pull";
  w.ignore_patterns = R"(["*.tmp"])";
  w.conflict_strategy = "keep";
  w.propagate_deletes = true;
  w.max_parallelism = 4;
  w.bandwidth_limit_bps = 1'000'000;
  w.rescan_interval_secs = 60;
  w.stability_ms = 500;
  w.enabled = false;
  w.last_run_at = "2024-05-01T00:00:00+00:00";
  w.remote_prefix = "Footage/";
  return w;
}

// The size and hash are set so that a second write can be seen to clear them. The watch id and the
// relative path are parameters because together they identify a stored row.
SyncStateRow sample_row(const std::string& watch, const std::string& path) {
  SyncStateRow r;
  r.watch_id = watch;
  r.relative_path = path;
  r.mtime_millis = 1'700'000'000'000;
  r.size = 42;
  r.sha256 = "ab12";
  r.server_media_id = "media-1";
  r.last_seen_at = "2024-05-01T00:00:00+00:00";
  r.status = "synced";
  return r;
}

// The trailing empty braces leave the resolution time unset, so a conflict built here counts as
// pending until it is marked. Only the id, the watch and the detection time vary, and the last of
// these decides the listing order.
SyncConflict sample_conflict(const std::string& id, const std::string& watch,
                             const std::string& detected_at) {
  return SyncConflict{id, watch, "a.mov", "/w/a.mov", "/w/a (conflict).mov", detected_at, {}};
}

class WatchTargetsTest : public testing::StoreTest {};

TEST_F(WatchTargetsTest, SaveLoadListAndReplace) {
  // An unknown id is no error: the call succeeds and holds an empty optional, hence the two steps
  // of value() and has_value().
  EXPECT_FALSE(store_->load_watch_target("none").value().has_value());
  const WatchTarget a9 = sample_target("a9");
  ASSERT_TRUE(store_->save_watch_target(a9).has_value());
  ASSERT_TRUE(store_->save_watch_target(sample_target("a10")).has_value());
  EXPECT_EQ(store_->load_watch_target("a9").value(), a9);

  auto list = store_->list_watch_targets();
  ASSERT_TRUE(list.has_value()) << list.error().display();
  ASSERT_EQ(list->size(), 2u);
  // At the second character '1' (0x31) is less than '9' (0x39), so a10 comes first although it was
  // saved second and is the larger number.
  EXPECT_EQ((*list)[0].id, "a10");  // byte order
  EXPECT_EQ((*list)[1].id, "a9");

  // Saving under an existing id must overwrite the whole row. The three cleared optionals would
  // read back with their old values if the save merged the new target into the stored one.
  WatchTarget replaced = sample_target("a9");
  replaced.room_id = "room-2";
  replaced.bandwidth_limit_bps.reset();
  replaced.last_run_at.reset();
  replaced.remote_prefix.reset();
  ASSERT_TRUE(store_->save_watch_target(replaced).has_value());
  EXPECT_EQ(store_->load_watch_target("a9").value(), replaced);
  // Two ids were saved and one of them twice, so a count of 3 would mean that the second save of
  // a9 had added a row.
  EXPECT_EQ(store_->list_watch_targets().value().size(), 2u);
}

// Values below the bounds are stored as given and raised only when loaded: 0 becomes 1 worker, 5
// becomes 10 seconds, 50 becomes 100 milliseconds and a bandwidth limit of -1 becomes 0.
TEST_F(WatchTargetsTest, LowerBoundsApplyOnReadingOnly) {
  WatchTarget w = sample_target("w");
  w.max_parallelism = 0;
  w.rescan_interval_secs = 5;
  w.stability_ms = 50;
  w.bandwidth_limit_bps = -1;
  ASSERT_TRUE(store_->save_watch_target(w).has_value());
  const WatchTarget read = store_->load_watch_target("w").value().value();
  EXPECT_EQ(read.max_parallelism, 1);
  EXPECT_EQ(read.rescan_interval_secs, 10);
  EXPECT_EQ(read.stability_ms, 100);
  EXPECT_EQ(read.bandwidth_limit_bps, 0);
  // This query goes past the store and so past its bounds, which shows that neither the save nor
  // the load changed the stored numbers.
  RawDb db(db_path_);
  EXPECT_EQ(db.rows("SELECT max_parallelism, rescan_interval_secs, stability_ms, "
                    "bandwidth_limit_bps FROM watch_targets"),
            (std::vector<std::vector<std::string>>{{"0", "5", "50", "-1"}}));
}

// A row that names only three columns must read like a default-constructed WatchTarget with those
// fields set. A default changed on one side, in the struct or in what a stored row yields, breaks
// this equality.
TEST_F(WatchTargetsTest, ARowWithOnlyItsRequiredColumnsReadsTheDefaults) {
  RawDb db(db_path_);
  db.exec("INSERT INTO watch_targets (id, room_id, local_path) VALUES ('w', 'r', '/w')");
  WatchTarget expected;
  expected.id = "w";
  expected.room_id = "r";
  expected.local_path = "/w";
  EXPECT_EQ(store_->load_watch_target("w").value(), expected);
}

TEST_F(WatchTargetsTest, BadStoredValuesFailLoadAndList) {
  RawDb db(db_path_);
  // SQLite keeps text that does not look like a number as text even in an integer column, so this
  // insert succeeds and the fault shows only when the row is decoded.
  db.exec(
      "INSERT INTO watch_targets (id, room_id, local_path, max_parallelism) "
      "VALUES ('w', 'r', '/w', 'many')");
  // The index counts the columns from zero, so moving or adding a column ahead of this one changes
  // the expected text.
  const std::string parallelism =
      "watch max_parallelism decode: Invalid column type Text at index: 7, name: max_parallelism";
  EXPECT_EQ(store_->load_watch_target("w").error().message(), parallelism);
  // One undecodable row fails the whole listing with the same message as the single load; the row
  // is not skipped.
  EXPECT_EQ(store_->list_watch_targets().error().message(), parallelism);

  // A NULL id and a text in enabled: enabled is read first.
  db.exec(
      "DELETE FROM watch_targets;"
      "INSERT INTO watch_targets (id, room_id, local_path, enabled) VALUES "
      "(NULL, 'r', '/w', 'yes')");
  // Both columns are bad here, yet the error names index 11 and not index 0, which pins the order
  // of decoding.
  EXPECT_EQ(store_->list_watch_targets().error().message(),
            "watch enabled decode: Invalid column type Text at index: 11, name: enabled");
  // With enabled repaired, decoding gets as far as the NULL id and reports that instead.
  db.exec("UPDATE watch_targets SET enabled = 1");
  EXPECT_EQ(store_->list_watch_targets().error().message(),
            "watch id decode: Invalid column type Null at index: 0, name: id");
}

// Deleting a target does not cascade: its sync rows and conflicts stay until they are deleted by
// their own calls.
TEST_F(WatchTargetsTest, DeleteLeavesSyncRowsAndConflicts) {
  ASSERT_TRUE(store_->save_watch_target(sample_target("w")).has_value());
  ASSERT_TRUE(store_->upsert_sync_state(sample_row("w", "a.mov")).has_value());
  ASSERT_TRUE(store_->insert_sync_conflict(sample_conflict("c", "w", "2024-01-01T00:00:00+00:00"))
                  .has_value());
  ASSERT_TRUE(store_->delete_watch_target("w").has_value());
  EXPECT_FALSE(store_->load_watch_target("w").value().has_value());
  EXPECT_EQ(store_->count_sync_state("w").value(), 1u);
  EXPECT_EQ(store_->count_pending_conflicts("w").value(), 1u);
  // The target is already gone, and deleting it again still succeeds.
  EXPECT_TRUE(store_->delete_watch_target("w").has_value());
}

TEST_F(WatchTargetsTest, WriteFailuresAndRefusedText) {
  WatchTarget w = sample_target("w");
  // The byte 0xFE cannot occur in valid UTF-8. The save is refused with the name of the offending
  // field after the usual prefix.
  w.ignore_patterns = "[\"\xfe\"]";
  EXPECT_EQ(store_->save_watch_target(w).error().message(),
            "save watch target failed: ignore_patterns is not valid UTF-8");
  RawDb db(db_path_);
  // The trigger aborts each insert into the table, so a valid target now fails in the database
  // itself. The text given to RAISE becomes the end of the store's message.
  db.exec(
      "CREATE TRIGGER no_watch BEFORE INSERT ON watch_targets "
      "BEGIN SELECT RAISE(ABORT, 'planted'); END;");
  EXPECT_EQ(store_->save_watch_target(sample_target("w")).error().message(),
            "save watch target failed: planted");
}

class SyncStateTest : public testing::StoreTest {};

// The watch id and path form the key. The second write must leave one row equal to the new one,
// with size and hash emptied and not kept from the first.
TEST_F(SyncStateTest, UpsertReplacesTheRowOfTheSamePath) {
  EXPECT_TRUE(store_->list_sync_state("w").value().empty());
  EXPECT_EQ(store_->count_sync_state("w").value(), 0u);
  ASSERT_TRUE(store_->upsert_sync_state(sample_row("w", "a.mov")).has_value());
  SyncStateRow second = sample_row("w", "a.mov");
  second.size.reset();
  second.sha256.reset();
  second.status = "pending";
  ASSERT_TRUE(store_->upsert_sync_state(second).has_value());
  EXPECT_EQ(store_->list_sync_state("w").value(), std::vector<SyncStateRow>{second});
}

// Path "a" exists under both watches, so a deletion that looked at only half of the key would show
// up in the final check on "v".
TEST_F(SyncStateTest, DeletesAndCountsPerWatch) {
  for (const auto& [watch, path] : std::vector<std::pair<std::string, std::string>>{
           {"w", "a"}, {"w", "b"}, {"w", "c"}, {"v", "a"}}) {
    ASSERT_TRUE(store_->upsert_sync_state(sample_row(watch, path)).has_value());
  }
  EXPECT_EQ(store_->count_sync_state("w").value(), 3u);
  ASSERT_TRUE(store_->delete_sync_state("w", "b").has_value());
  // A path without a row is deleted successfully and leaves the count alone: 3 rows less "b" gives
  // 2.
  ASSERT_TRUE(store_->delete_sync_state("w", "nothing").has_value());
  EXPECT_EQ(store_->count_sync_state("w").value(), 2u);
  ASSERT_TRUE(store_->delete_sync_state_for_watch("w").has_value());
  EXPECT_EQ(store_->count_sync_state("w").value(), 0u);
  EXPECT_EQ(store_->list_sync_state("v").value(), std::vector<SyncStateRow>{sample_row("v", "a")});
}

TEST_F(SyncStateTest, BulkUpsertIsAllOrNothing) {
  ASSERT_TRUE(store_->upsert_sync_state(sample_row("w", "earlier")).has_value());
  // An empty batch is a success that writes nothing.
  ASSERT_TRUE(store_->bulk_upsert_sync_state({}).has_value());

  // The same key appears twice in one batch. The rows are applied in order, so the last one wins
  // and its status is what remains.
  SyncStateRow later = sample_row("w", "dup");
  later.status = "later";
  ASSERT_TRUE(store_->bulk_upsert_sync_state({sample_row("w", "dup"), later, sample_row("w", "x")})
                  .has_value());
  // "earlier", "dup" and "x" make 3; the repeated "dup" adds no row.
  EXPECT_EQ(store_->count_sync_state("w").value(), 3u);

  RawDb db(db_path_);
  EXPECT_EQ(db.scalar("SELECT status FROM sync_state WHERE relative_path = 'dup'"), "later");
  // The condition lets other paths through, so "n1" and "n2" are accepted before "bad" aborts the
  // batch in third place.
  db.exec(
      "CREATE TRIGGER refuse_third BEFORE INSERT ON sync_state WHEN NEW.relative_path = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'planted'); END;");
  auto failed = store_->bulk_upsert_sync_state({sample_row("w", "n1"), sample_row("w", "n2"),
                                                sample_row("w", "bad"), sample_row("w", "n4")});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "bulk upsert execute failed: planted");
  // The count would be 5 if the two rows ahead of the failing one had stayed; it is 3 because the
  // batch is undone as a whole.
  EXPECT_EQ(store_->count_sync_state("w").value(), 3u);
  EXPECT_EQ(db.scalar("SELECT status FROM sync_state WHERE relative_path = 'earlier'"), "synced");

  // The connection is usable again at once, the cached statement included.
  ASSERT_TRUE(store_->bulk_upsert_sync_state({sample_row("w", "n1")}).has_value());
  // The 3 rows kept from before plus "n1", which the failed batch had not left behind.
  EXPECT_EQ(store_->count_sync_state("w").value(), 4u);

  SyncStateRow bad_text = sample_row("w", "ok");
  // 0xC3 opens a two-byte UTF-8 sequence whose second byte is absent here. The refused row comes
  // second, so the count below also proves that "n5" was not kept.
  bad_text.status = "\xc3";
  EXPECT_EQ(store_->bulk_upsert_sync_state({sample_row("w", "n5"), bad_text}).error().message(),
            "bulk upsert execute failed: status is not valid UTF-8");
  EXPECT_EQ(store_->count_sync_state("w").value(), 4u);
}

TEST_F(SyncStateTest, BadStoredValuesAndWriteFailures) {
  ASSERT_TRUE(store_->upsert_sync_state(sample_row("w", "a")).has_value());
  RawDb db(db_path_);
  db.exec("UPDATE sync_state SET size = 'big'");
  EXPECT_EQ(store_->list_sync_state("w").error().message(),
            "sync_state size decode: Invalid column type Text at index: 3, name: size");
  // A NULL size is a legal value, so decoding passes it and reaches the blob in status.
  db.exec("UPDATE sync_state SET size = NULL, status = X'01'");
  EXPECT_EQ(store_->list_sync_state("w").error().message(),
            "sync_state status decode: Invalid column type Blob at index: 7, name: status");

  // The two texts differ to tell the paths apart. The upsert below reports 'frozen', so writing an
  // existing key runs as an UPDATE and not as a delete followed by an insert.
  db.exec(
      "CREATE TRIGGER no_delete BEFORE DELETE ON sync_state "
      "BEGIN SELECT RAISE(ABORT, 'planted'); END;"
      "CREATE TRIGGER no_update BEFORE UPDATE ON sync_state "
      "BEGIN SELECT RAISE(ABORT, 'frozen'); END;");
  EXPECT_EQ(store_->delete_sync_state("w", "a").error().message(),
            "delete sync_state failed: planted");
  // SQLite triggers fire once per affected row, so this fails only because the first deletion was
  // aborted and its row is still there.
  EXPECT_EQ(store_->delete_sync_state_for_watch("w").error().message(),
            "delete sync_state for watch failed: planted");
  EXPECT_EQ(store_->upsert_sync_state(sample_row("w", "a")).error().message(),
            "upsert sync_state failed: frozen");
}

class ConflictsTest : public testing::StoreTest {};

TEST_F(ConflictsTest, ListingMarkingAndCounting) {
  ASSERT_TRUE(store_->insert_sync_conflict(sample_conflict("c1", "w", "2024-01-01T00:00:00+00:00"))
                  .has_value());
  ASSERT_TRUE(store_->insert_sync_conflict(sample_conflict("c2", "v", "2024-01-03T00:00:00+00:00"))
                  .has_value());
  ASSERT_TRUE(store_->insert_sync_conflict(sample_conflict("c3", "w", "2024-01-02T00:00:00+00:00"))
                  .has_value());

  auto ids = [](const std::vector<SyncConflict>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.id);
    return out;
  };
  // Without a watch the listing covers all watches, newest detection first: January 3, 2 and 1
  // give c2, c3, c1.
  EXPECT_EQ(ids(store_->list_conflicts(std::nullopt).value()),
            (std::vector<std::string>{"c2", "c3", "c1"}));
  EXPECT_EQ(ids(store_->list_conflicts("w").value()), (std::vector<std::string>{"c3", "c1"}));
  // An empty string is a real filter that matches no watch here; only nullopt means no filter.
  EXPECT_TRUE(store_->list_conflicts("").value().empty());
  EXPECT_EQ(store_->count_pending_conflicts("w").value(), 2u);

  ASSERT_TRUE(store_->mark_conflict_resolved("c1").has_value());
  // Marking an unknown id succeeds and changes nothing, so the pending count falls by one and not
  // by two.
  ASSERT_TRUE(store_->mark_conflict_resolved("unknown").has_value());
  EXPECT_EQ(store_->count_pending_conflicts("w").value(), 1u);
  // Resolved conflicts stay in the listing and leave only the pending count. The order is still
  // c3, c1, so index 1 is the one just marked.
  const auto listed = store_->list_conflicts("w").value();
  ASSERT_EQ(listed.size(), 2u);
  ASSERT_TRUE(listed[1].resolved_at.has_value());
  EXPECT_TRUE(testing::is_store_time_text(*listed[1].resolved_at));

  RawDb db(db_path_);
  // The planted text makes a second marking visible: it must write a new time over the existing
  // one.
  db.exec("UPDATE sync_conflicts SET resolved_at = 'old' WHERE id = 'c1'");
  ASSERT_TRUE(store_->mark_conflict_resolved("c1").has_value());
  EXPECT_NE(db.scalar("SELECT resolved_at FROM sync_conflicts WHERE id = 'c1'"), "old");

  // Inserting again replaces the whole conflict: pending again, and on another watch.
  ASSERT_TRUE(store_->insert_sync_conflict(sample_conflict("c1", "v", "2024-01-04T00:00:00+00:00"))
                  .has_value());
  EXPECT_EQ(store_->count_pending_conflicts("w").value(), 1u);
  // c1 has moved from "w" to "v" and lost its resolution time, so "v" has c1 and c2 pending while
  // "w" keeps c3.
  EXPECT_EQ(store_->count_pending_conflicts("v").value(), 2u);

  ASSERT_TRUE(store_->delete_conflicts_for_watch("v").has_value());
  EXPECT_EQ(ids(store_->list_conflicts(std::nullopt).value()), std::vector<std::string>{"c3"});
}

TEST_F(ConflictsTest, BadStoredValuesAndWriteFailures) {
  ASSERT_TRUE(store_->insert_sync_conflict(sample_conflict("c", "w", "2024-01-01T00:00:00+00:00"))
                  .has_value());
  RawDb db(db_path_);
  db.exec("UPDATE sync_conflicts SET resolved_at = X'05'");
  EXPECT_EQ(store_->list_conflicts("w").error().message(),
            "conflict resolved decode: Invalid column type Blob at index: 6, name: resolved_at");
  // The bad resolution time from above is still stored. The error now names index 4, so
  // renamed_path is decoded before resolved_at at index 6.
  db.exec("UPDATE sync_conflicts SET renamed_path = X'00'");
  EXPECT_EQ(store_->list_conflicts(std::nullopt).error().message(),
            "conflict renamed decode: Invalid column type Blob at index: 4, name: renamed_path");

  // These triggers need an affected row, which is the conflict "c" from the start. Inserting that
  // id again fails with 'frozen', so replacing a conflict also runs as an UPDATE.
  db.exec(
      "CREATE TRIGGER frozen BEFORE UPDATE ON sync_conflicts "
      "BEGIN SELECT RAISE(ABORT, 'frozen'); END;"
      "CREATE TRIGGER kept BEFORE DELETE ON sync_conflicts "
      "BEGIN SELECT RAISE(ABORT, 'kept'); END;");
  EXPECT_EQ(store_->mark_conflict_resolved("c").error().message(),
            "mark conflict resolved failed: frozen");
  EXPECT_EQ(store_->insert_sync_conflict(sample_conflict("c", "w", "x")).error().message(),
            "insert sync_conflict failed: frozen");
  EXPECT_EQ(store_->delete_conflicts_for_watch("w").error().message(),
            "delete conflicts for watch failed: kept");
}

}  // namespace
}  // namespace lanternwick::state
