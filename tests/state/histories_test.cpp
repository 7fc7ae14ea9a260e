// Error and event histories, daily bandwidth totals and maintenance.

#include <chrono>

#include "core/state/record_json.h"
#include "tests/state/store_fixture.h"

namespace lanternwick::state {
namespace {

using testing::RawDb;
using testing::sample_transfer;

// Most tests here record through the store and then use a second, raw connection to the same file
// to plant rows, damage values or add triggers that the store itself offers no way to make.
class HistoriesTest : public testing::StoreTest {
 protected:
  // The attempt number goes into both the field and the message, so a row can be recognised later.
  // A failing ASSERT in here leaves only this helper, and the calling test carries on.
  void record_error(const std::string& transfer_id, std::uint32_t attempt,
                    std::string occurred_at = "2024-05-01T00:00:00+00:00") {
    TransferErrorRecord r;
    r.transfer_id = transfer_id;
    r.occurred_at = std::move(occurred_at);
    r.attempt = attempt;
    r.error_kind = "network";
    r.message = "network error: reset " + std::to_string(attempt);
    auto done = store_->record_transfer_error(r);
    ASSERT_TRUE(done.has_value()) << done.error().display();
  }
  // Plants an event with a chosen time, which record_transfer_event never takes.
  void plant_event(RawDb& db, const std::string& occurred_at, const std::string& direction,
                   const std::string& type, const std::string& bytes) {
    // The byte count is put into the SQL without quotes, so the caller picks the stored type: "5"
    // is an integer, "1.5" a real and "'many'" a text. The transfer id is fixed as "t".
    db.exec(
        "INSERT INTO transfer_events (transfer_id, direction, event_type, bytes_delta, "
        "occurred_at) VALUES ('t', '" +
        direction + "', '" + type + "', " + bytes + ", '" + occurred_at + "')");
  }
};

TEST_F(HistoriesTest, ErrorHistoryKeepsTheNewestFiftyPerTransfer) {
  // This row is older than all the others. If pruning counted rows across transfers, it would be
  // the first to go.
  record_error("other", 1);
  for (std::uint32_t attempt = 1; attempt <= 50; ++attempt) record_error("t", attempt);
  ASSERT_EQ(store_->errors_for_transfer("t").value().size(), 50u);

  record_error("t", 51);  // the 51st drops the oldest
  auto errors = store_->errors_for_transfer("t");
  ASSERT_TRUE(errors.has_value()) << errors.error().display();
  ASSERT_EQ(errors->size(), 50u);
  // The list is newest first. After 51 records attempt 1 is gone, leaving 51 at the front and 2 at
  // the back.
  EXPECT_EQ(errors->front().attempt, 51u);
  EXPECT_EQ(errors->back().attempt, 2u);
  // All these records carry the same default time, so the falling ids are what shows the order.
  for (std::size_t i = 1; i < errors->size(); ++i) EXPECT_GT((*errors)[i - 1].id, (*errors)[i].id);

  for (std::uint32_t attempt = 52; attempt <= 60; ++attempt) record_error("t", attempt);
  errors = store_->errors_for_transfer("t");
  ASSERT_EQ(errors->size(), 50u);
  // Of 60 attempts the last 50 stay, so the oldest left is 60 - 50 + 1 = 11.
  EXPECT_EQ(errors->back().attempt, 11u);
  EXPECT_EQ(store_->errors_for_transfer("other").value().size(), 1u);
  EXPECT_TRUE(store_->errors_for_transfer("nobody").value().empty());
}

TEST_F(HistoriesTest, ErrorRecordFieldsAndStamping) {
  TransferErrorRecord r;
  r.id = 12345;  // ignored
  r.transfer_id = "t";
  // A plain space and a no-break space together still count as blank, so the store puts in its own
  // time.
  r.occurred_at = " \u00a0";
  r.attempt = 3;
  r.http_status = 503;
  r.error_kind = "server";
  r.message = "server error 503: busy";
  ASSERT_TRUE(store_->record_transfer_error(r).has_value());
  // A time that holds more than blanks is stored as given, with its outer spaces.
  record_error("t", 1, " 2024-01-01 ");
  record_error("t", 2, "");

  auto errors = store_->errors_for_transfer("t").value();
  ASSERT_EQ(errors.size(), 3u);
  // Newest first again: index 0 is the record with the empty time, 1 the padded one and 2 the
  // first one saved.
  EXPECT_TRUE(testing::is_store_time_text(errors[0].occurred_at));
  EXPECT_EQ(errors[1].occurred_at, " 2024-01-01 ");
  EXPECT_EQ(errors[1].http_status, std::nullopt);
  const TransferErrorRecord& stored = errors[2];
  EXPECT_NE(stored.id, 12345);
  EXPECT_TRUE(testing::is_store_time_text(stored.occurred_at));
  EXPECT_EQ(stored.http_status, 503);
  EXPECT_EQ(stored.attempt, 3u);
  EXPECT_EQ(stored.error_kind, "server");
  EXPECT_EQ(stored.message, "server error 503: busy");

  // Stored integers are cut to the record's widths.
  RawDb db(db_path_);
  // 65536 + 404 is 65940, whose low 16 bits are 404, and 4294967296 + 7 keeps 7 in its low 32
  // bits. Values that are too wide are cut without an error, unlike values of the wrong type.
  db.exec(
      "UPDATE transfer_errors SET http_status = 65536 + 404, attempt = 4294967296 + 7 "
      "WHERE id = " +
      std::to_string(stored.id));
  // The row is copied, because the list it comes from is destroyed at the end of this statement.
  const auto cut = store_->errors_for_transfer("t").value()[2];
  EXPECT_EQ(cut.http_status, 404);
  EXPECT_EQ(cut.attempt, 7u);
}

TEST_F(HistoriesTest, ErrorHistoryFailures) {
  record_error("t", 1);
  RawDb db(db_path_);
  // Both columns are now of the wrong type. The error names http_status at index 4 first, and
  // message at index 6 shows up only once http_status is NULL.
  db.exec("UPDATE transfer_errors SET http_status = 'x', message = X'00'");
  EXPECT_EQ(store_->errors_for_transfer("t").error().message(),
            "errors http_status decode failed: Invalid column type Text at index: 4, name: "
            "http_status");
  db.exec("UPDATE transfer_errors SET http_status = NULL");
  EXPECT_EQ(store_->errors_for_transfer("t").error().message(),
            "errors message decode failed: Invalid column type Blob at index: 6, name: message");
  // Clears the damaged row, and must come before the trigger below, which would make this delete
  // fail as well.
  db.exec("DELETE FROM transfer_errors");

  db.exec(
      "CREATE TRIGGER no_prune BEFORE DELETE ON transfer_errors "
      "BEGIN SELECT RAISE(ABORT, 'planted'); END;");
  // The trigger fires for each deleted row, so 50 records pass because there is nothing to prune.
  // The next one makes 51, and its prune hits the trigger.
  for (std::uint32_t attempt = 1; attempt <= 50; ++attempt) record_error("t", attempt);
  TransferErrorRecord r;
  r.transfer_id = "t";
  r.error_kind = "network";
  r.message = "m";
  EXPECT_EQ(store_->record_transfer_error(r).error().message(),
            "prune transfer errors failed: planted");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM transfer_errors"), "51");  // the insert stays

  // Now the insert itself fails, and its own prefix in the error shows that pruning is not
  // reached.
  db.exec(
      "CREATE TRIGGER no_insert BEFORE INSERT ON transfer_errors "
      "BEGIN SELECT RAISE(ABORT, 'full'); END;");
  EXPECT_EQ(store_->record_transfer_error(r).error().message(),
            "record transfer error failed: full");

  // The byte 0xFF never occurs in UTF-8. The insert trigger is still in place, so getting this
  // text instead of "full" shows that the check comes before the insert.
  r.message = "bad \xff";
  EXPECT_EQ(store_->record_transfer_error(r).error().message(),
            "record transfer error failed: message is not valid UTF-8");
}

TEST_F(HistoriesTest, EventsComeBackInInsertionOrder) {
  EXPECT_TRUE(store_->events_for_transfer("t").value().empty());
  ASSERT_TRUE(store_
                  ->record_transfer_event("t", TransferKind::Upload, TransferEventType::Started, 0,
                                          std::nullopt)
                  .has_value());
  ASSERT_TRUE(store_
                  ->record_transfer_event("t", TransferKind::Upload,
                                          TransferEventType::ChunkCompleted, 8'388'608, 120)
                  .has_value());
  ASSERT_TRUE(store_
                  ->record_transfer_event("other", TransferKind::Download,
                                          TransferEventType::Failed, 0, std::nullopt)
                  .has_value());
  // A negative byte count is accepted and comes back unchanged, since the delta is signed.
  ASSERT_TRUE(store_
                  ->record_transfer_event("t", TransferKind::Upload, TransferEventType::Completed,
                                          -1, std::nullopt)
                  .has_value());

  auto events = store_->events_for_transfer("t");
  ASSERT_TRUE(events.has_value()) << events.error().display();
  // Four events were recorded, and the one for "other" is left out.
  ASSERT_EQ(events->size(), 3u);
  EXPECT_EQ((*events)[0].event_type, TransferEventType::Started);
  EXPECT_EQ((*events)[1].event_type, TransferEventType::ChunkCompleted);
  EXPECT_EQ((*events)[1].bytes_delta, 8'388'608);
  EXPECT_EQ((*events)[1].duration_ms, 120);
  EXPECT_EQ((*events)[1].direction, TransferKind::Upload);
  EXPECT_EQ((*events)[2].event_type, TransferEventType::Completed);
  EXPECT_EQ((*events)[2].bytes_delta, -1);
  EXPECT_EQ((*events)[2].duration_ms, std::nullopt);
  // Events are listed oldest first, the reverse of the error history.
  EXPECT_LT((*events)[0].id, (*events)[1].id);
  EXPECT_TRUE(testing::is_store_time_text((*events)[0].occurred_at));
  EXPECT_EQ(store_->events_for_transfer("other").value().front().direction, TransferKind::Download);
}

TEST(EventTypes, ParsingIsExactOverTheSevenTexts) {
  const char* texts[] = {"started",   "chunk_completed", "completed", "failed",
                         "cancelled", "paused",          "resumed"};
  // Guards the seven-element array against an index past its end if an event type were added.
  ASSERT_EQ(kTransferEventTypeCount, 7u);
  for (std::size_t i = 0; i < kTransferEventTypeCount; ++i) {
    const auto type = static_cast<TransferEventType>(i);
    EXPECT_EQ(to_text(type), texts[i]);
    EXPECT_EQ(parse_transfer_event_type(texts[i]), type);
  }
  // Besides case and blanks, a hyphen in place of the underscore and the spelling "canceled" with
  // one l are refused.
  for (const char* text :
       {"Started", "started ", " paused", "chunk-completed", "CHUNK_COMPLETED", "", "canceled"}) {
    EXPECT_EQ(parse_transfer_event_type(text), std::nullopt) << text;
  }
}

// One undecodable row makes the whole listing fail instead of being left out.
TEST_F(HistoriesTest, BadStoredEventsFailTheListingWithTheirTexts) {
  struct Case {
    const char* direction;
    const char* type;
    const char* bytes;
    const char* message;
  };
  const Case cases[] = {
      {"upload", "Started", "0", "invalid event type: Started"},
      {"UPLOAD", "started", "0", "invalid transfer kind: UPLOAD"},
      {"UPLOAD", "Started", "0", "invalid event type: Started"},  // the type is checked first
      {"upload", "started", "'many'",
       "event bytes_delta decode failed: Invalid column type Text at index: 4, name: "
       "bytes_delta"},
  };
  RawDb db(db_path_);
  for (const Case& c : cases) {
    // Leaves one event in the table, so the error can only come from the current case.
    db.exec("DELETE FROM transfer_events");
    plant_event(db, "2024-01-01T00:00:00+00:00", c.direction, c.type, c.bytes);
    auto events = store_->events_for_transfer("t");
    ASSERT_FALSE(events.has_value()) << c.message;
    EXPECT_EQ(events.error().kind(), ErrorKind::State);
    EXPECT_EQ(events.error().message(), c.message);
  }
}

// The planted days each show one rule: sums per day and direction, the event types that count,
// negative totals and unknown directions.
TEST_F(HistoriesTest, DailyBandwidthSumsChunksPerUtcDayAndDirection) {
  RawDb db(db_path_);
  plant_event(db, "1900-01-01T00:00:00+00:00", "download", "chunk_completed", "7");
  // Two seconds separate this event from the next, but midnight lies between them, so they land in
  // different rows.
  plant_event(db, "2024-01-01T23:59:59+00:00", "download", "chunk_completed", "100");
  plant_event(db, "2024-01-02T00:00:01+00:00", "download", "chunk_completed", "50");
  plant_event(db, "2024-01-02T00:00:02+00:00", "upload", "chunk_completed", "30");
  // Fractional seconds do not hinder the day grouping: 30 + 20 gives the 50 upload bytes of
  // 2024-01-02.
  plant_event(db, "2024-01-02T12:00:00.5+00:00", "upload", "chunk_completed", "20");
  // Only chunk_completed events are summed. If this one counted too, its bytes would show in the
  // download total of that day.
  plant_event(db, "2024-01-02T13:00:00+00:00", "download", "completed", "9999");
  // The day's total is -10, but the row's byte fields are unsigned, so it is reported as 0 and
  // does not wrap to a huge number.
  plant_event(db, "2024-01-03T00:00:00+00:00", "upload", "chunk_completed", "-10");
  // An unknown direction adds to neither total, yet its day still gets a row of zeros.
  plant_event(db, "2024-01-04T00:00:00+00:00", "sideways", "chunk_completed", "5");

  // 2024-01-01 lies some hundreds of days back; 1900 lies beyond 40,000 days.
  auto recent = store_->daily_bandwidth(40'000);
  ASSERT_TRUE(recent.has_value()) << recent.error().display();
  const std::vector<DailyBandwidthRow> expected = {
      {"2024-01-01", 100, 0}, {"2024-01-02", 50, 50}, {"2024-01-03", 0, 0}, {"2024-01-04", 0, 0}};
  EXPECT_EQ(*recent, expected);

  // The largest day count reaches back past year 0 without overflowing: everything counts.
  auto all = store_->daily_bandwidth(4'294'967'295u);
  ASSERT_TRUE(all.has_value()) << all.error().display();
  // The four days from before and the one in 1900.
  ASSERT_EQ(all->size(), 5u);
  EXPECT_EQ(all->front(), (DailyBandwidthRow{"1900-01-01", 7, 0}));

  // Zero days gives an empty list, not an error, though the table still holds all eight events.
  EXPECT_TRUE(store_->daily_bandwidth(0).value().empty());
}

TEST_F(HistoriesTest, DailyBandwidthCountsEventsRecordedNow) {
  ASSERT_TRUE(store_
                  ->record_transfer_event("t", TransferKind::Download,
                                          TransferEventType::ChunkCompleted, 4096, std::nullopt)
                  .has_value());
  auto rows = store_->daily_bandwidth(1).value();
  ASSERT_EQ(rows.size(), 1u);
  // The expected day is taken from the event's own stored time and not from the clock, which could
  // have passed midnight since.
  EXPECT_EQ(rows[0].date, store_->events_for_transfer("t").value()[0].occurred_at.substr(0, 10));
  EXPECT_EQ(rows[0].download_bytes, 4096u);
  EXPECT_EQ(rows[0].upload_bytes, 0u);
}

TEST_F(HistoriesTest, DailyBandwidthDecodeFailure) {
  RawDb db(db_path_);
  // A date far in the future is still inside a one-day range, so the range has no upper end that
  // would hide this row. The fraction makes the sum a real, which the decoder refuses to round.
  plant_event(db, "2999-01-01T00:00:00+00:00", "upload", "chunk_completed", "1.5");
  EXPECT_EQ(store_->daily_bandwidth(1).error().message(),
            "daily total decode failed: Invalid column type Real at index: 2, name: total");
}

// Orphan events are those whose transfer is gone, and unnamed jobs are those no remaining transfer
// refers to. Error records are kept in either case.
TEST_F(HistoriesTest, MaintenanceRemovesOrphanEventsAndUnnamedJobsOnly) {
  for (const char* job : {"named-twice", "unnamed", "named-by-gone"}) {
    ASSERT_TRUE(store_->save_transfer_job(testing::sample_job(job)).has_value());
  }
  PersistedTransfer a = sample_transfer("a");
  // Two transfers share this job, and it must still be kept and listed once.
  a.job_id = "named-twice";
  PersistedTransfer b = sample_transfer("b");
  b.job_id = "named-twice";
  PersistedTransfer gone = sample_transfer("gone");
  gone.job_id = "named-by-gone";
  for (const auto& t : {a, b, gone, sample_transfer("no-job")}) {
    ASSERT_TRUE(store_->save_transfer(t).has_value());
  }
  for (const char* id : {"a", "gone"}) {
    ASSERT_TRUE(store_
                    ->record_transfer_event(id, TransferKind::Upload, TransferEventType::Started, 0,
                                            std::nullopt)
                    .has_value());
    record_error(id, 1);
  }
  RawDb db(db_path_);
  // Leaves an event, an error and a job that belong to no remaining transfer. The job
  // "named-by-gone" is now as unnamed as "unnamed".
  db.exec("DELETE FROM transfers WHERE id = 'gone'");  // removed by other means

  ASSERT_TRUE(store_->run_maintenance().has_value());
  // group_concat joins the ids of all remaining rows, so a bare "a" proves there is exactly one
  // event left.
  EXPECT_EQ(db.scalar("SELECT group_concat(transfer_id) FROM transfer_events"), "a");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM transfer_errors WHERE transfer_id = 'gone'"), "1");
  std::vector<std::string> jobs;
  // The list is held in a variable first, because a range-for directly over the value of a
  // temporary result could read a list already destroyed.
  const auto listed = store_->list_transfer_jobs().value();
  for (const auto& job : listed) jobs.push_back(job.id);
  EXPECT_EQ(jobs, std::vector<std::string>{"named-twice"});
  EXPECT_EQ(store_->list_transfers().value().size(), 3u);
}

TEST_F(HistoriesTest, MaintenanceStopsAtTheFirstFailingStatement) {
  ASSERT_TRUE(store_->save_transfer_job(testing::sample_job("unnamed")).has_value());
  RawDb db(db_path_);
  // No transfer "t" exists, so this event is an orphan and maintenance tries to delete it.
  plant_event(db, "2024-01-01T00:00:00+00:00", "upload", "started", "0");
  db.exec(
      "CREATE TRIGGER keep_events BEFORE DELETE ON transfer_events "
      "BEGIN SELECT RAISE(ABORT, 'planted'); END;");
  EXPECT_EQ(store_->run_maintenance().error().message(),
            "prune orphan transfer events failed: planted");
  // Events are pruned before jobs. The unnamed job is still there, so the second step did not run
  // after the first had failed.
  EXPECT_TRUE(store_->load_transfer_job("unnamed").value().has_value());

  db.exec(
      "DROP TRIGGER keep_events; CREATE TRIGGER keep_jobs BEFORE DELETE ON transfer_jobs "
      "BEGIN SELECT RAISE(ABORT, 'jobs stay'); END;");
  EXPECT_EQ(store_->run_maintenance().error().message(),
            "prune orphan transfer jobs failed: jobs stay");
  // The event prune from the second run stays in force although the job prune failed after it: the
  // two steps are not undone together.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM transfer_events"), "0");
}

TEST(HistoryJson, WritersKeepTheDeclaredKeyOrder) {
  TransferErrorRecord r;
  r.id = 7;
  r.transfer_id = "t";
  r.occurred_at = "2024-05-01T00:00:00+00:00";
  r.attempt = 2;
  r.error_kind = "interrupted";
  r.message = "restarted";
  // The dumped text is compared whole, so key order counts. An absent status is written as null
  // and its key is kept.
  EXPECT_EQ(write_json(r).dump(),
            R"({"id":7,"transferId":"t","occurredAt":"2024-05-01T00:00:00+00:00","attempt":2,)"
            R"("httpStatus":null,"errorKind":"interrupted","message":"restarted"})");
  r.http_status = 429;
  EXPECT_EQ(write_json(r)["httpStatus"], 429);

  // The largest unsigned 64-bit value must come out digit for digit; passing it through a double
  // would change it.
  EXPECT_EQ(write_json(DailyBandwidthRow{"2024-01-02", 18'446'744'073'709'551'615ull, 0}).dump(),
            R"({"date":"2024-01-02","downloadBytes":18446744073709551615,"uploadBytes":0})");
}

}  // namespace
}  // namespace lanternwick::state
