// The transfers table: round trip, final-state guard, retry claim, decode failures, range and
// delete.

#include <chrono>
#include <span>
#include <tuple>
#include <vector>

#include "core/state/record_json.h"
#include "tests/state/store_fixture.h"

namespace lanternwick::state {
namespace {

using testing::RawDb;
using testing::sample_transfer;
using State = PersistedTransferState;

// Adds shorthand for saving and loading one record, with the failure reported inside the helper,
// so that the tests can compare whole records.
class TransfersTest : public testing::StoreTest {
 protected:
  PersistedTransfer load(const std::string& id) {
    auto loaded = store_->load_transfer(id);
    EXPECT_TRUE(loaded.has_value()) << loaded.error().display();
    EXPECT_TRUE(loaded.has_value() && loaded->has_value()) << id;
    // A failed or empty load has already been reported above. The default record lets the caller's
    // comparison go on without dereferencing an empty value.
    return loaded.has_value() && loaded->has_value() ? **loaded : PersistedTransfer{};
  }
  void save(const PersistedTransfer& t) {
    auto saved = store_->save_transfer(t);
    // A failed assertion here leaves only this helper; the calling test is marked as failed but
    // runs on.
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
  }
};

TEST_F(TransfersTest, FullRecordRoundTripsWithUnsignedValuesAboveTheSignedRange) {
  PersistedTransfer t = sample_transfer("t1", State::Running);
  t.job_id = "job-1";
  t.remote_id = "remote-1";
  t.media_id = "media-1";
  t.transfer_strategy = "direct_r2_multipart";
  t.storage_backend = "r2";
  t.folder_path = "Day 1/Cam A";
  // This is 2^64 - 616. SQLite integers are signed 64-bit, so the column holds the same bits as
  // -616, which the raw query at the end checks.
  t.total_bytes = 18'446'744'073'709'551'000ull;
  // This is 2^63, the first value that a signed 64-bit integer can't hold.
  t.transferred_bytes = 9'223'372'036'854'775'808ull;
  t.source_modified_ns = -5;
  t.error = "network error: reset";
  t.attempts = 4'000'000'000u;
  // A one-digit fraction isn't a form the store writes itself, yet the text must come back as it
  // was given.
  t.last_retry_at = "2024-05-01T09:59:00.5+00:00";
  t.file_name = "clip é.mov";
  save(t);
  EXPECT_EQ(load("t1"), t);

  RawDb db(db_path_);
  EXPECT_EQ(db.scalar("SELECT total_bytes FROM transfers WHERE id = 't1'"), "-616");
}

TEST_F(TransfersTest, BlankUpdatedAtIsStampedWithTheCurrentTime) {
  // Blankness follows Unicode, so the no-break space, ideographic space and line separator count
  // as well as ASCII white space. Each round overwrites the same queued row.
  for (const std::string blank : {"", "  ", "\t\n", "\u00a0\u3000\u2028"}) {
    PersistedTransfer t = sample_transfer("blank");
    t.updated_at = blank;
    save(t);
    EXPECT_TRUE(testing::is_store_time_text(load("blank").updated_at)) << load("blank").updated_at;
  }
  PersistedTransfer t = sample_transfer("kept");
  // Only a wholly blank text is replaced. One with any content is stored untouched, its outer
  // spaces included.
  t.updated_at = "  2024-01-01T00:00:00+00:00 ";
  save(t);
  EXPECT_EQ(load("kept").updated_at, "  2024-01-01T00:00:00+00:00 ");
}

TEST_F(TransfersTest, FinalStatesAreKeptAgainstEverySaveWithAnotherState) {
  const State states[] = {State::Queued,    State::Running, State::Paused,
                          State::Completed, State::Failed,  State::Cancelled};
  for (const State stored : states) {
    for (const State incoming : states) {
      // Each of the 36 pairs gets its own id, such as "completed->running", so no pair meets a row
      // left by another.
      const std::string id = std::string(to_text(stored)) + "->" + std::string(to_text(incoming));
      PersistedTransfer first = sample_transfer(id, stored);
      save(first);
      PersistedTransfer second = sample_transfer(id, incoming);
      second.transferred_bytes = 999;
      second.error = "later";
      second.updated_at = "2024-06-01T00:00:00+00:00";
      save(second);

      // A final row accepts a save only with its own state. For "completed->running" the first
      // record must survive whole, with 10 bytes and no error; for "completed->completed" the
      // second replaces it, with 999 bytes and "later".
      const bool applies = !is_final(stored) || stored == incoming;
      EXPECT_EQ(load(id), applies ? second : first) << id;
    }
  }
}

TEST_F(TransfersTest, ClaimingForRetry) {
  struct Case {
    State state;
    std::optional<std::string> error;
    bool claimed;
  };
  // A failed row can be claimed whatever its error. A paused one needs the error "circuit open",
  // compared without regard to case but not trimmed, so one extra space is enough to refuse it. In
  // the other states the error doesn't help: the cancelled row has the right text and is still
  // refused.
  const Case cases[] = {
      {State::Failed, "network error: reset", true},
      {State::Failed, std::nullopt, true},
      {State::Paused, "circuit open", true},
      {State::Paused, "Circuit OPEN", true},
      {State::Paused, "circuit open ", false},
      {State::Paused, " circuit open", false},
      {State::Paused, "offline", false},
      {State::Paused, std::nullopt, false},
      {State::Queued, std::nullopt, false},
      {State::Running, std::nullopt, false},
      {State::Completed, std::nullopt, false},
      {State::Cancelled, "circuit open", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "claim-" + std::to_string(n++);
    PersistedTransfer t = sample_transfer(id, c.state);
    t.error = c.error;
    t.attempts = 3;
    t.last_retry_at = "2024-05-01T09:00:00+00:00";
    t.remote_id = "remote";
    save(t);

    auto claim = store_->claim_transfer_retry(id);
    ASSERT_TRUE(claim.has_value()) << claim.error().display();
    // A refused claim is a successful call that answers false; the error side is kept for failures
    // of the store.
    EXPECT_EQ(*claim, c.claimed) << id << " " << c.error.value_or("<none>");

    PersistedTransfer after = load(id);
    if (c.claimed) {
      EXPECT_EQ(after.state, State::Queued);
      EXPECT_EQ(after.attempts, 0u);
      EXPECT_EQ(after.error, std::nullopt);
      EXPECT_EQ(after.last_retry_at, std::nullopt);
      // The sample's time is a fixed one in 2024, so a stamp taken at the claim must differ from
      // it.
      EXPECT_NE(after.updated_at, t.updated_at);
      EXPECT_TRUE(testing::is_store_time_text(after.updated_at));
      // Starting from the saved record checks that a claim resets just these fields and that
      // others, such as the remote id, survive.
      PersistedTransfer expected = t;
      expected.state = State::Queued;
      expected.attempts = 0;
      expected.error.reset();
      expected.last_retry_at.reset();
      expected.updated_at = after.updated_at;
      EXPECT_EQ(after, expected);
      // The first claim left the row queued and without an error, so a second caller can't claim
      // the same retry.
      EXPECT_FALSE(store_->claim_transfer_retry(id).value());  // once only
    } else {
      // A refused claim must leave the row as it was, with its three attempts, error and old time.
      EXPECT_EQ(after, t);
    }
  }
  EXPECT_FALSE(store_->claim_transfer_retry("unknown").value());
}

TEST_F(TransfersTest, ClaimingABatchForRetryClaimsAndSavesEachRowInOneTransaction) {
  // id, stored state and error, claimed
  const std::tuple<std::string, State, std::optional<std::string>, bool> rows[] = {
      {"failed", State::Failed, "network error: reset", true},
      {"circuit", State::Paused, "Circuit OPEN", true},
      {"paused", State::Paused, "offline", false},
      {"done", State::Completed, std::nullopt, false},
      {"bad-text", State::Failed, "network error: reset", false},
  };
  std::vector<PersistedTransfer> stored, requeued;
  for (const auto& [id, state, error, claimed] : rows) {
    PersistedTransfer t = sample_transfer(id, state);
    t.error = error;
    t.attempts = 3;
    t.last_retry_at = "2024-05-01T09:00:00+00:00";
    save(t);
    stored.push_back(t);
    // The row to save is the stored one with the retry fields reset. The changed media id and
    // fixed time show that a claimed row is stored from the record passed in, where the single
    // claim above keeps the stored fields and stamps the time itself.
    PersistedTransfer row = t;
    row.state = State::Queued;
    row.error.reset();
    row.attempts = 0;
    row.last_retry_at.reset();
    row.media_id = "media-from-the-plan";
    row.updated_at = "2024-06-01T00:00:00+00:00";
    // This row's state would allow a claim, so only the bad byte can stop it. That is an error for
    // this row alone, and its neighbours still go through.
    if (id == "bad-text") row.file_name = "clip\xff.mov";
    requeued.push_back(row);
  }
  requeued.push_back(sample_transfer("unknown", State::Queued));

  auto claimed = store_->claim_transfer_retries(requeued);
  ASSERT_TRUE(claimed.has_value()) << claimed.error().display();
  // There is one result per input row, in input order, which lets index i pair a result with its
  // case.
  ASSERT_EQ(claimed->size(), requeued.size());
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& [id, state, error, expect_claimed] = rows[i];
    if (id == "bad-text") {
      ASSERT_FALSE((*claimed)[i].has_value());
      EXPECT_EQ((*claimed)[i].error().message(),
                "save transfer failed: file_name is not valid UTF-8");
    } else {
      ASSERT_TRUE((*claimed)[i].has_value()) << id;
      EXPECT_EQ(*(*claimed)[i], expect_claimed) << id;
    }
    // Refused rows must equal what was stored before, even though the record passed in for them
    // had other values.
    EXPECT_EQ(load(id), expect_claimed ? requeued[i] : stored[i]) << id;
  }
  // An id with no row is answered with false and isn't inserted.
  EXPECT_FALSE((*claimed).back().value());
  EXPECT_FALSE(store_->load_transfer("unknown").value().has_value());
  EXPECT_TRUE(store_->claim_transfer_retries({}).value().empty());

  // A database failure on a later row keeps the earlier ones as they were.
  save(stored[0]);
  // The batch above left both rows queued. Saving the old records makes them claimable again, as
  // queued isn't a final state.
  save(stored[1]);
  RawDb db(db_path_);
  // The trigger refuses only the update of "circuit", the second of the two rows passed next, so
  // the first has already been updated when the batch fails.
  db.exec(
      "CREATE TRIGGER refuse_circuit BEFORE UPDATE ON transfers WHEN old.id = 'circuit' "
      "BEGIN SELECT RAISE(ABORT, 'no saves'); END;");
  auto refused = store_->claim_transfer_retries(std::span(requeued).first(2));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "claim transfer retry failed: no saves");
  // The first row was claimed before the failure, so finding its old record here shows that the
  // transaction was rolled back.
  EXPECT_EQ(load("failed"), stored[0]);
}

TEST_F(TransfersTest, LoadOfAnUnknownIdIsAbsent) {
  auto loaded = store_->load_transfer("nope");
  // The result has two layers: the outer one says that the read worked, the inner one whether
  // there is a row.
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(loaded->has_value());
}

TEST_F(TransfersTest, AttemptsKeepTheLow32Bits) {
  save(sample_transfer("b"));
  RawDb db(db_path_);
  // The value is 2^32 + 1, so dropping the upper half of the 64-bit integer leaves 1.
  db.exec("UPDATE transfers SET attempts = 4294967297 WHERE id = 'b';");
  EXPECT_EQ(load("b").attempts, 1u);
}

TEST_F(TransfersTest, ListIsNewestFirst) {
  EXPECT_TRUE(store_->list_transfers().value().empty());
  // The saves run middle, newest, oldest, so neither insertion order nor its reverse gives the
  // expected list.
  for (const char* stamp :
       {"2024-05-02T00:00:00+00:00", "2024-05-03T00:00:00+00:00", "2024-05-01T00:00:00+00:00"}) {
    PersistedTransfer t = sample_transfer(stamp);
    t.updated_at = stamp;
    save(t);
  }
  auto list = store_->list_transfers();
  ASSERT_TRUE(list.has_value()) << list.error().display();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].updated_at, "2024-05-03T00:00:00+00:00");
  EXPECT_EQ((*list)[2].updated_at, "2024-05-01T00:00:00+00:00");
}

// Planted faults, one row each beside a good row, with what load, list and range answer.
TEST_F(TransfersTest, BadStoredValuesFailReadsWithTheirTexts) {
  struct Case {
    const char* update;
    const char* load;
    const char* list;
  };
  // Each clause plants a value that SQLite accepts but the reader must refuse: its column types
  // are loose, so text, a real number or a blob can sit in a column meant for another type. For a
  // bad column type or bad UTF-8 the load uses one common prefix while the list names the column.
  // An unknown kind or state reads the same in both, and matching is case-sensitive, so 'Upload'
  // is unknown. Indexes count from zero.
  const Case cases[] = {
      {"kind = 'Upload'", "invalid transfer kind: Upload", "invalid transfer kind: Upload"},
      {"state = 'Done'", "invalid transfer state: Done", "invalid transfer state: Done"},
      {"total_bytes = 'abc'",
       "query load transfer failed: Invalid column type Text at index: 7, name: total_bytes",
       "list total_bytes decode failed: Invalid column type Text at index: 7, name: total_bytes"},
      {"file_name = CAST(X'61FF' AS TEXT)",
       "query load transfer failed: Invalid UTF-8 text at index: 5, name: file_name",
       "list file_name decode failed: Invalid UTF-8 text at index: 5, name: file_name"},
      {"attempts = 1.5",
       "query load transfer failed: Invalid column type Real at index: 12, name: attempts",
       "list attempts decode failed: Invalid column type Real at index: 12, name: attempts"},
      {"error = X'00'",
       "query load transfer failed: Invalid column type Blob at index: 10, name: error",
       "list error decode failed: Invalid column type Blob at index: 10, name: error"},
      // Two faults: list reads the kind check before total_bytes.
      {"kind = 'x', total_bytes = 'abc'",
       "query load transfer failed: Invalid column type Text at index: 7, name: total_bytes",
       "invalid transfer kind: x"},
  };
  save(sample_transfer("good"));
  RawDb db(db_path_);
  for (const Case& c : cases) {
    // Removing the row first gives each case a fresh one, so that the value planted by the last
    // case can't affect this one.
    db.exec("DELETE FROM transfers WHERE id = 'bad'");
    save(sample_transfer("bad"));
    db.exec(std::string("UPDATE transfers SET ") + c.update + " WHERE id = 'bad'");

    auto loaded = store_->load_transfer("bad");
    ASSERT_FALSE(loaded.has_value()) << c.update;
    EXPECT_EQ(loaded.error().kind(), ErrorKind::State);
    EXPECT_EQ(loaded.error().message(), c.load);

    auto list = store_->list_transfers();
    // One unreadable row fails the whole listing, although the good row beside it can still be
    // loaded by id, as checked below.
    ASSERT_FALSE(list.has_value()) << c.update;
    EXPECT_EQ(list.error().message(), c.list);
    EXPECT_TRUE(store_->load_transfer("good").value().has_value());
  }
}

TEST_F(TransfersTest, ListAndRangeReportTheFirstFaultInTheirOwnReadingOrder) {
  save(sample_transfer("bad"));
  RawDb db(db_path_);
  // Both faults sit in one row, so the message shows which column each call reads first: attempts
  // before room_id for the list, the other way round for the range.
  db.exec("UPDATE transfers SET attempts = 'x', room_id = X'01' WHERE id = 'bad'");
  EXPECT_EQ(store_->list_transfers().error().message(),
            "list attempts decode failed: Invalid column type Text at index: 12, name: attempts");
  // The window runs from 1970 to about 2070, which takes in the sample's 2024 time, so the range
  // does reach the bad row.
  const auto far = StoreTimePoint{} + std::chrono::years(100);
  EXPECT_EQ(store_->transfers_in_range(StoreTimePoint{}, far).error().message(),
            "range room_id decode failed: Invalid column type Blob at index: 4, name: room_id");
}

TEST(TransfersNullColumns, NullAttemptsReadAsZeroAndNullBytesFailTheWholeListing) {
  // A file changed by other means: its table lacks the NOT NULL constraints.
  lanternwick::testing::TempDir dir;
  const auto path = dir / "state.db";
  {
    // The inner block closes the raw connection before the store opens the file.
    RawDb db(path);
    // The insert doesn't name attempts, so it is NULL in both rows, while only the second row also
    // has a NULL total_bytes.
    db.exec(
        "CREATE TABLE transfers (id TEXT PRIMARY KEY, kind TEXT, job_id TEXT, remote_id TEXT, "
        "media_id TEXT, transfer_strategy TEXT, storage_backend TEXT, room_id TEXT, "
        "file_name TEXT, local_path TEXT, folder_path TEXT, total_bytes INTEGER, "
        "source_modified_ns INTEGER, transferred_bytes INTEGER, state TEXT, error TEXT, "
        "updated_at TEXT, attempts INTEGER, last_retry_at TEXT);"
        "INSERT INTO transfers (id, kind, room_id, file_name, local_path, total_bytes, "
        "transferred_bytes, state, updated_at) VALUES "
        "('ok', 'upload', 'r', 'f', '/f', 1, 0, 'queued', '2024-01-01T00:00:00+00:00'), "
        "('null', 'upload', 'r', 'f', '/f', NULL, 0, 'queued', '2024-01-02T00:00:00+00:00');");
  }
  auto store = SqliteTransferStore::open(path);
  ASSERT_TRUE(store.has_value()) << store.error().display();
  auto ok = (*store)->load_transfer("ok");
  ASSERT_TRUE(ok.has_value() && ok->has_value());
  // A NULL attempts count reads as zero and is no fault, unlike the NULL byte count below.
  EXPECT_EQ((*ok)->attempts, 0u);
  auto list = (*store)->list_transfers();
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().message(),
            "list total_bytes decode failed: Invalid column type Null at index: 7, name: "
            "total_bytes");
}

TEST_F(TransfersTest, RangeIsInclusiveAndNewestFirst) {
  using std::chrono::seconds;
  const StoreTimePoint t0 = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + seconds(0);
  for (int i = 0; i < 3; ++i) {
    PersistedTransfer t = sample_transfer("r" + std::to_string(i));
    // The rows lie one second apart, at t0, t0 + 1 and t0 + 2. The bounds used below fall exactly
    // on the last two, so losing either end of the range would drop a row.
    t.updated_at = format_store_time(t0 + seconds(i));
    save(t);
  }
  auto range = store_->transfers_in_range(t0 + seconds(1), t0 + seconds(2));
  ASSERT_TRUE(range.has_value()) << range.error().display();
  ASSERT_EQ(range->size(), 2u);
  EXPECT_EQ((*range)[0].id, "r2");
  EXPECT_EQ((*range)[1].id, "r1");
  // A range whose start lies after its end is empty, not an error.
  EXPECT_TRUE(store_->transfers_in_range(t0 + seconds(2), t0).value().empty());
}

TEST_F(TransfersTest, DeleteRemovesTheHistoriesAndKeepsTheJob) {
  PersistedTransfer t = sample_transfer("gone");
  t.job_id = "job-1";
  save(t);
  save(sample_transfer("other"));
  ASSERT_TRUE(store_->save_transfer_job(testing::sample_job("job-1")).has_value());
  RawDb db(db_path_);
  // Both histories get one row for the deleted transfer and one for another, so a delete that took
  // too much would show as well as one that took too little.
  db.exec(
      "INSERT INTO transfer_errors (transfer_id, occurred_at, attempt, error_kind, message) "
      "VALUES ('gone', 'x', 1, 'network', 'm'), ('other', 'x', 1, 'network', 'm');"
      "INSERT INTO transfer_events (transfer_id, direction, event_type, bytes_delta, occurred_at) "
      "VALUES ('gone', 'upload', 'started', 0, 'x'), ('other', 'upload', 'started', 0, 'x');");

  ASSERT_TRUE(store_->delete_transfer("gone").has_value());
  EXPECT_FALSE(store_->load_transfer("gone").value().has_value());
  // The joined ids equal "other" only if exactly that one row is left.
  EXPECT_EQ(db.scalar("SELECT group_concat(transfer_id) FROM transfer_errors"), "other");
  EXPECT_EQ(db.scalar("SELECT group_concat(transfer_id) FROM transfer_events"), "other");
  // The transfer named this job, but deleting the transfer must not take the job with it.
  EXPECT_TRUE(store_->load_transfer_job("job-1").value().has_value());
  // Deleting a row that is already gone succeeds, so a caller may repeat the call.
  EXPECT_TRUE(store_->delete_transfer("gone").has_value());
}

TEST_F(TransfersTest, AProgressSaveTouchesOnlyBytesAndTimeAndLeavesFinalRowsAlone) {
  struct Case {
    State state;
    bool changes;
  };
  // A failed row still takes progress; completed and cancelled rows refuse it and report false.
  for (const Case c : {Case{State::Running, true}, Case{State::Paused, true},
                       Case{State::Failed, true}, Case{State::Completed, false},
                       Case{State::Cancelled, false}}) {
    PersistedTransfer t = sample_transfer("p", c.state);
    t.error = "kept";
    t.attempts = 3;
    t.transferred_bytes = 10;
    t.updated_at = "2024-01-01T00:00:00+00:00";
    save(t);
    auto saved = store_->save_transfer_progress("p", 99, "2024-02-02T00:00:00+00:00");
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    EXPECT_EQ(*saved, c.changes) << to_text(c.state);
    // The error and the three attempts are set so that the comparison would notice a progress save
    // that wrote more than bytes and time.
    PersistedTransfer expected = t;
    if (c.changes) {
      expected.transferred_bytes = 99;
      expected.updated_at = "2024-02-02T00:00:00+00:00";
    }
    EXPECT_EQ(load("p"), expected) << to_text(c.state);
    // The id is used again, and a completed row left behind would refuse the next round's save
    // with the state cancelled.
    ASSERT_TRUE(store_->delete_transfer("p").has_value());
  }
  EXPECT_FALSE(store_->save_transfer_progress("unknown", 1, "").value());
  save(sample_transfer("blank", State::Running));
  // An empty time is replaced with the current one, as in a full save.
  ASSERT_TRUE(store_->save_transfer_progress("blank", 1, "").value());
  EXPECT_TRUE(testing::is_store_time_text(load("blank").updated_at));
}

TEST_F(TransfersTest, AStateSaveWritesOnlyStateErrorAndTimeAndNeverLeavesAFinalState) {
  struct Case {
    State stored;
    State written;
    bool changes;
  };
  // Completed and cancelled rows refuse a different state. Writing the same state again does count
  // as a change, and it replaces the error and the time.
  for (const Case c : {Case{State::Running, State::Paused, true},
                       Case{State::Paused, State::Running, true},
                       Case{State::Queued, State::Failed, true},
                       Case{State::Completed, State::Running, false},
                       Case{State::Cancelled, State::Paused, false},
                       Case{State::Cancelled, State::Cancelled, true},
                       Case{State::Completed, State::Completed, true}}) {
    PersistedTransfer t = sample_transfer("s", c.stored);
    t.error = "old";
    t.attempts = 3;
    t.transferred_bytes = 10;
    t.updated_at = "2024-01-01T00:00:00+00:00";
    save(t);
    auto saved =
        store_->save_transfer_state("s", c.written, std::nullopt, "2024-02-02T00:00:00+00:00");
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    EXPECT_EQ(*saved, c.changes) << to_text(c.stored) << " -> " << to_text(c.written);
    // Attempts and bytes stay at 3 and 10 in the expected record, even when the state changes.
    PersistedTransfer expected = t;
    if (c.changes) {
      expected.state = c.written;
      expected.error = std::nullopt;
      expected.updated_at = "2024-02-02T00:00:00+00:00";
    }
    EXPECT_EQ(load("s"), expected) << to_text(c.stored) << " -> " << to_text(c.written);
    // Without this, a final row from one round would block the save that sets up the next.
    ASSERT_TRUE(store_->delete_transfer("s").has_value());
  }
  EXPECT_FALSE(store_->save_transfer_state("unknown", State::Paused, std::nullopt, "").value());
  save(sample_transfer("e", State::Running));
  // This is the opposite of the cases above: an error text is written where there was none, and
  // the empty time becomes the current one.
  ASSERT_TRUE(store_->save_transfer_state("e", State::Failed, "network error: reset", "").value());
  EXPECT_EQ(load("e").error, "network error: reset");
  EXPECT_TRUE(testing::is_store_time_text(load("e").updated_at));
}

TEST_F(TransfersTest, AConditionalDeleteTakesOnlyFinishedRowsWithTheirHistories) {
  for (const State state : {State::Queued, State::Running, State::Paused, State::Completed,
                            State::Failed, State::Cancelled}) {
    save(sample_transfer("d", state));
    RawDb db(db_path_);
    // Each round adds one event, so the count below must be 0 if the history went with the row and
    // 1 if both stayed.
    db.exec(
        "INSERT INTO transfer_events (transfer_id, direction, event_type, bytes_delta, "
        "occurred_at) VALUES ('d', 'download', 'started', 0, 'x')");
    // Failed counts as finished here, although a failed row still accepts progress and state
    // saves.
    const bool finished =
        state == State::Completed || state == State::Failed || state == State::Cancelled;
    auto deleted = store_->delete_finished_transfer("d");
    ASSERT_TRUE(deleted.has_value()) << deleted.error().display();
    EXPECT_EQ(*deleted, finished) << to_text(state);
    EXPECT_EQ(store_->load_transfer("d").value().has_value(), !finished) << to_text(state);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM transfer_events WHERE transfer_id = 'd'"),
              finished ? "0" : "1")
        << to_text(state);
    // Removes the unfinished rows and their events, so that the next round's count starts from
    // zero.
    ASSERT_TRUE(store_->delete_transfer("d").has_value());
  }
  EXPECT_FALSE(store_->delete_finished_transfer("unknown").value());
}

TEST_F(TransfersTest, WriteFailuresCarryTheOperationsText) {
  save(sample_transfer("t", State::Failed));
  RawDb db(db_path_);
  // SQLite runs these triggers once per affected row, so an event must exist for the delete to be
  // refused. It is inserted after the first trigger, which watches deletes only.
  db.exec(
      "CREATE TRIGGER refuse_events BEFORE DELETE ON transfer_events "
      "BEGIN SELECT RAISE(ABORT, 'planted'); END;"
      "INSERT INTO transfer_events (transfer_id, direction, event_type, bytes_delta, occurred_at) "
      "VALUES ('t', 'upload', 'started', 0, 'x');"
      "CREATE TRIGGER refuse_saves BEFORE UPDATE ON transfers "
      "BEGIN SELECT RAISE(ABORT, 'no saves'); END;");
  EXPECT_EQ(store_->delete_transfer("t").error().message(),
            "delete transfer events failed: planted");
  EXPECT_TRUE(store_->load_transfer("t").value().has_value());  // the third statement never ran
  // The state equals the stored one, so the final-state guard can't skip the update, and the
  // trigger is reached.
  EXPECT_EQ(store_->save_transfer(sample_transfer("t", State::Failed)).error().message(),
            "save transfer failed: no saves");
  // A failed row can be claimed, so this call also gets as far as the update that the trigger
  // refuses.
  EXPECT_EQ(store_->claim_transfer_retry("t").error().message(),
            "claim transfer retry failed: no saves");
}

TEST_F(TransfersTest, TextThatIsNotUtf8IsRefusedAndNothingIsStored) {
  PersistedTransfer t = sample_transfer("t");
  // The byte 0xFF can't occur in UTF-8. The message must name the field that holds it.
  t.file_name = "clip\xff.mov";
  auto saved = store_->save_transfer(t);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind(), ErrorKind::State);
  EXPECT_EQ(saved.error().message(), "save transfer failed: file_name is not valid UTF-8");

  t = sample_transfer("t");
  t.folder_path = std::string("a\xc0\x80");  // overlong NUL
  EXPECT_EQ(store_->save_transfer(t).error().message(),
            "save transfer failed: folder_path is not valid UTF-8");
  // Both saves were refused before anything was written, so the table is still empty.
  EXPECT_TRUE(store_->list_transfers().value().empty());
}

TEST_F(TransfersTest, BatchSaveKeepsEachRowsOwnOutcomeAndTheFinalStateGuard) {
  save(sample_transfer("done", State::Completed));
  // The four rows cover a plain save, text that isn't UTF-8, a final row offered another state,
  // and a blank time. The last one also shows that the rows after a refused one are still saved.
  std::vector<PersistedTransfer> batch{sample_transfer("a"), sample_transfer("bad"),
                                       sample_transfer("done", State::Queued),
                                       sample_transfer("b")};
  batch[1].local_path = "/media/\xff/clip.mov";
  batch[3].updated_at = " ";
  auto saved = store_->save_transfers(batch);
  // The outer result fails only when the batch as a whole does; a row refused for its text is
  // reported in its own slot.
  ASSERT_TRUE(saved.has_value()) << saved.error().display();
  ASSERT_EQ(saved->size(), 4u);
  EXPECT_TRUE((*saved)[0].has_value());
  ASSERT_FALSE((*saved)[1].has_value());
  EXPECT_EQ((*saved)[1].error().message(), "save transfer failed: local_path is not valid UTF-8");
  EXPECT_TRUE((*saved)[2].has_value()) << "a guarded row is no failure, as with one save";
  EXPECT_TRUE((*saved)[3].has_value());

  EXPECT_EQ(load("a"), batch[0]);
  EXPECT_EQ(load("done").state, State::Completed);
  EXPECT_FALSE(load("b").updated_at.starts_with(" ")) << "a blank stamp becomes now";
  EXPECT_FALSE(store_->load_transfer("bad").value().has_value());
  EXPECT_TRUE(store_->save_transfers({}).value().empty());
}

TEST_F(TransfersTest, ABatchThatFailsInTheDatabaseStoresNone) {
  // The temporary connection closes at the end of this statement, but the trigger is part of the
  // file's schema and stays in force for the store.
  RawDb(db_path_).exec(
      "CREATE TRIGGER refuse_c BEFORE INSERT ON transfers WHEN NEW.id = 'c' "
      "BEGIN SELECT RAISE(ABORT, 'no c'); END;");
  // The rows a and b go in before c is refused, so the empty list below shows that they were
  // undone. A database error is answered once for the whole batch, not per row.
  auto saved = store_->save_transfers(std::vector{sample_transfer("a"), sample_transfer("b"),
                                                  sample_transfer("c"), sample_transfer("d")});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message(), "save transfer failed: no c");
  EXPECT_TRUE(store_->list_transfers().value().empty()) << "rolled back whole";
  save(sample_transfer("e"));  // the connection is out of the transaction again
  EXPECT_EQ(store_->list_transfers().value().size(), 1u);
}

TEST(TransferJson, KeysAreCamelCaseWithNullForAbsentFields) {
  PersistedTransfer t = sample_transfer("t1", State::Failed);
  // The largest unsigned 64-bit value must appear in the JSON as that number, not as the -1 that
  // its bits mean when signed.
  t.total_bytes = 18'446'744'073'709'551'615ull;
  t.media_id = "m";
  const auto json = write_json(t);
  // Comparing the dumped text checks the order of the keys as well as their values, and that
  // absent fields are written as null, not left out.
  EXPECT_EQ(json.dump(),
            R"({"id":"t1","kind":"upload","jobId":null,"remoteId":null,"mediaId":"m",)"
            R"("transferStrategy":null,"storageBackend":null,"roomId":"room-1",)"
            R"("fileName":"clip.mov","localPath":"/home/u/clip.mov","folderPath":null,)"
            R"("totalBytes":18446744073709551615,"sourceModifiedNs":null,"transferredBytes":10,)"
            R"("state":"failed","error":null,"updatedAt":"2024-05-01T10:00:00+00:00",)"
            R"("attempts":0,"lastRetryAt":null})");
}

}  // namespace
}  // namespace lanternwick::state
