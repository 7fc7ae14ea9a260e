// Error and event histories, the daily bandwidth totals and maintenance.

#include <array>
#include <chrono>
#include <map>
#include <utility>

#include "core/state/sqlite_store.h"
#include "core/state/sqlite_store_internal.h"

namespace lanternwick::state {
namespace {

using sqlite::int_value;
using sqlite::SqlValue;
using sqlite::Statement;
using sqlite::text_value;

// The parameters follow the column list, and record_transfer_error() fills them in the same order.
// The row's id is not given, so the database assigns it.
constexpr std::string_view kRecordErrorSql =
    "INSERT INTO transfer_errors (transfer_id, occurred_at, attempt, http_status, error_kind, "
    "message) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
// Names for require_utf8(), matched to the values by position. They must stay in the order of the
// INSERT, or an error would name the wrong column.
constexpr std::array<std::string_view, 6> kRecordErrorColumns = {
    "transfer_id", "occurred_at", "attempt", "http_status", "error_kind", "message"};

// A transfer keeps its newest 50 error records; older ones are pruned at each append.
constexpr std::string_view kPruneErrorsSql =
    "DELETE FROM transfer_errors WHERE transfer_id = ?1 AND id NOT IN "
    "(SELECT id FROM transfer_errors WHERE transfer_id = ?1 ORDER BY id DESC LIMIT 50)";

// read_error_row() reads these columns by number, so a change of their order has to be made there
// too. The newest record comes first.
constexpr std::string_view kErrorsSql =
    "SELECT id, transfer_id, occurred_at, attempt, http_status, error_kind, message "
    "FROM transfer_errors WHERE transfer_id = ?1 ORDER BY id DESC";

// The parameters stand in the order in which record_transfer_event() builds them; a NULL
// duration_ms is allowed by its optional argument.
constexpr std::string_view kRecordEventSql =
    "INSERT INTO transfer_events (transfer_id, direction, event_type, bytes_delta, occurred_at, "
    "duration_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

// The column order is the one read_event_row() expects. Unlike the errors, events come oldest
// first, ordered by id and not by their stamp.
constexpr std::string_view kEventsSql =
    "SELECT id, transfer_id, direction, event_type, bytes_delta, occurred_at, duration_ms "
    "FROM transfer_events WHERE transfer_id = ?1 ORDER BY id ASC";

// The first ten characters of the stamp are the day, as in 2024-05-01 for a stamp that starts with
// year, month and day. The stamps are compared with the cutoff as text, so both need the same
// format. The answer has one row for each pair of day and direction, which daily_bandwidth() then
// joins by day.
constexpr std::string_view kDailySql =
    "SELECT substr(occurred_at, 1, 10) AS day, direction, SUM(bytes_delta) AS total "
    "FROM transfer_events WHERE occurred_at >= ?1 AND event_type = 'chunk_completed' "
    "GROUP BY day, direction ORDER BY day ASC";

// Removes events whose transfer no longer has a row. With an empty transfers table the list is
// empty and all events go.
constexpr std::string_view kPruneOrphanEventsSql =
    "DELETE FROM transfer_events WHERE transfer_id NOT IN (SELECT id FROM transfers)";
// The NULL filter is essential: in SQL, 'a' NOT IN ('b', NULL) is NULL and not true, so a single
// transfer without a job would keep every orphan job from being deleted.
constexpr std::string_view kPruneOrphanJobsSql =
    "DELETE FROM transfer_jobs WHERE id NOT IN "
    "(SELECT DISTINCT job_id FROM transfers WHERE job_id IS NOT NULL)";
// A passive checkpoint copies what it can from the log into the database file without waiting for
// readers or writers, so maintenance is not held up by them.
constexpr const char* kCheckpointSql = "PRAGMA wal_checkpoint(PASSIVE);";

// Decodes one row of kErrorsSql. The columns are first read into locals and the record is filled
// after the last of them succeeded. The first failure ends the read, so the order of the reads
// decides which column is named when several are bad; http_status comes first.
Result<TransferErrorRecord> read_error_row(const Statement& s) {
  TransferErrorRecord r;
  auto http_status = decoded(s.optional_integer(4), "errors http_status decode failed: ");
  if (!http_status) return fail(std::move(http_status.error()));
  auto id = decoded(s.integer(0), "errors id decode failed: ");
  if (!id) return fail(std::move(id.error()));
  auto transfer_id = decoded(s.text(1), "errors transfer_id decode failed: ");
  if (!transfer_id) return fail(std::move(transfer_id.error()));
  auto occurred_at = decoded(s.text(2), "errors occurred_at decode failed: ");
  if (!occurred_at) return fail(std::move(occurred_at.error()));
  auto attempt = decoded(s.integer(3), "errors attempt decode failed: ");
  if (!attempt) return fail(std::move(attempt.error()));
  auto error_kind = decoded(s.text(5), "errors error_kind decode failed: ");
  if (!error_kind) return fail(std::move(error_kind.error()));
  auto message = decoded(s.text(6), "errors message decode failed: ");
  if (!message) return fail(std::move(message.error()));

  r.id = *id;
  r.transfer_id = std::move(*transfer_id);
  r.occurred_at = std::move(*occurred_at);
  r.attempt = static_cast<std::uint32_t>(*attempt);                             // low 32 bits
  // A NULL leaves the field as it was. A stored number above 65535 wraps, for example 65936 to
  // 400.
  if (*http_status) r.http_status = static_cast<std::uint16_t>(**http_status);  // low 16 bits
  r.error_kind = std::move(*error_kind);
  r.message = std::move(*message);
  return r;
}

// Decodes one row of kEventsSql, with locals first and the event filled at the end, as
// read_error_row() does. Besides the storage classes it checks that the two words for type and
// direction are known.
Result<TransferEvent> read_event_row(const Statement& s) {
  TransferEvent e;
  auto direction = decoded(s.text(2), "event direction decode failed: ");
  if (!direction) return fail(std::move(direction.error()));
  auto type_text = decoded(s.text(3), "event type decode failed: ");
  if (!type_text) return fail(std::move(type_text.error()));
  // The type is parsed before the id and the direction are looked at, so in a row with both words
  // unknown the error is about the type. The message carries the stored word.
  auto type = parse_transfer_event_type(*type_text);
  if (!type) return fail(state_error("invalid event type: ", *type_text));
  auto id = decoded(s.integer(0), "event id decode failed: ");
  if (!id) return fail(std::move(id.error()));
  auto transfer_id = decoded(s.text(1), "event transfer_id decode failed: ");
  if (!transfer_id) return fail(std::move(transfer_id.error()));
  // The direction was read as text at the top but is parsed only here, so a bad id or transfer_id
  // is reported before an unknown direction.
  auto kind = parse_transfer_kind(*direction);
  if (!kind) return fail(state_error("invalid transfer kind: ", *direction));
  auto bytes_delta = decoded(s.integer(4), "event bytes_delta decode failed: ");
  if (!bytes_delta) return fail(std::move(bytes_delta.error()));
  auto occurred_at = decoded(s.text(5), "event occurred_at decode failed: ");
  if (!occurred_at) return fail(std::move(occurred_at.error()));
  auto duration_ms = decoded(s.optional_integer(6), "event duration_ms decode failed: ");
  if (!duration_ms) return fail(std::move(duration_ms.error()));

  e.id = *id;
  e.transfer_id = std::move(*transfer_id);
  e.direction = *kind;
  e.event_type = *type;
  e.bytes_delta = *bytes_delta;
  e.occurred_at = std::move(*occurred_at);
  e.duration_ms = *duration_ms;
  return e;
}

// One group of kDailySql: the bytes of one day in one direction. The direction stays text, because
// daily_bandwidth() compares it with the known words and does not fail on others.
struct DailyTotalRow {
  std::string day;
  std::string direction;
  // Signed like the bytes_delta values it sums, so it can be negative; daily_bandwidth() handles
  // that case.
  std::int64_t total = 0;
};

Result<DailyTotalRow> read_daily_row(const Statement& s) {
  auto day = decoded(s.text(0), "daily day decode failed: ");
  if (!day) return fail(std::move(day.error()));
  auto direction = decoded(s.text(1), "daily direction decode failed: ");
  if (!direction) return fail(std::move(direction.error()));
  // SUM answers an integer as long as the non-NULL values are all integers. A single real among
  // them makes the total Real, and a group of NULLs makes it NULL; integer() refuses both.
  auto total = decoded(s.integer(2), "daily total decode failed: ");
  if (!total) return fail(std::move(total.error()));
  return DailyTotalRow{std::move(*day), std::move(*direction), *total};
}

}  // namespace

// Validates the texts before taking the lock, then inserts the record and prunes the transfer's
// older ones in one hold of the lock, so no other operation of this store runs in between.
Result<void> SqliteTransferStore::record_transfer_error(const TransferErrorRecord& record) {
  {
    // attempt and http_status are numbers and need no check. The empty values hold their places,
    // so that each text still lines up with its name in kRecordErrorColumns.
    const std::array<SqlValue, 6> given = {text_value(record.transfer_id),
                                           text_value(record.occurred_at),
                                           std::monostate{},
                                           std::monostate{},
                                           text_value(record.error_kind),
                                           text_value(record.message)};
    if (auto valid = require_utf8("record transfer error", given, kRecordErrorColumns); !valid) {
      return valid;
    }
  }
  return with_lock(*shared_, kPoisonedText, [&](sqlite::Connection& c) -> Result<void> {
    // This string has to live until the INSERT has run, because the parameter below only views it
    // and SQLite does not copy bound texts.
    const std::string occurred_at = stamp_or_now(record.occurred_at);
    const std::array<SqlValue, 6> params = {
        text_value(record.transfer_id),
        text_value(occurred_at),
        int_value(static_cast<std::int64_t>(record.attempt)),
        record.http_status ? int_value(static_cast<std::int64_t>(*record.http_status))
                           : SqlValue{std::monostate{}},
        text_value(record.error_kind),
        text_value(record.message)};
    if (auto done = c.execute(kRecordErrorSql, params); !done) {
      return fail(failed("record transfer error", done.error()));
    }
    // The prune runs after the INSERT, so the new record counts among the 50. With 50 already
    // stored there are 51 now, and the one with the lowest id goes. ?1 appears twice in the
    // statement but takes one value.
    const std::array<SqlValue, 1> prune = {text_value(record.transfer_id)};
    if (auto done = c.execute(kPruneErrorsSql, prune); !done) {
      return fail(failed("prune transfer errors", done.error()));
    }
    return {};
  });
}

Result<std::vector<TransferErrorRecord>> SqliteTransferStore::errors_for_transfer(
    std::string_view transfer_id) {
  return with_lock(*shared_, kPoisonedText, [&](sqlite::Connection& c) {
    // The parameter views the caller's transfer_id, which stays alive for the whole call and so
    // for all the stepping.
    const std::array<SqlValue, 1> params = {text_value(transfer_id)};
    // The three texts are the error prefixes for the stages of the query: preparing, starting and
    // iterating.
    return list_rows(c, kErrorsSql, params,
                     {"prepare errors_for_transfer failed: ", "query errors_for_transfer failed: ",
                      "iterate errors_for_transfer failed: "},
                     read_error_row);
  });
}

Result<void> SqliteTransferStore::record_transfer_event(std::string_view transfer_id,
                                                        TransferKind direction,
                                                        TransferEventType event_type,
                                                        std::int64_t bytes_delta,
                                                        std::optional<std::int64_t> duration_ms) {
  // Stamped before the lock is taken, so waiting for it does not shift the time. Two threads can
  // therefore insert in another order than their stamps show.
  const std::string occurred_at = current_store_time();
  // The array views occurred_at and transfer_id, so both must outlive the execute() inside the
  // lambda, which uses the array by reference.
  const std::array<SqlValue, 6> params = {
      text_value(transfer_id), text_value(to_text(direction)), text_value(to_text(event_type)),
      int_value(bytes_delta),  text_value(occurred_at),        int_value(duration_ms)};
  // One name for six values: require_utf8() stops after the first. transfer_id is the one text
  // that comes from the caller; the others are produced here from enums and the clock.
  constexpr std::array<std::string_view, 1> kColumns = {"transfer_id"};
  if (auto valid = require_utf8("record transfer event", params, kColumns); !valid) return valid;

  return with_lock(*shared_, kPoisonedText, [&](sqlite::Connection& c) -> Result<void> {
    if (auto done = c.execute(kRecordEventSql, params); !done) {
      return fail(failed("record transfer event", done.error()));
    }
    return {};
  });
}

Result<std::vector<TransferEvent>> SqliteTransferStore::events_for_transfer(
    std::string_view transfer_id) {
  return with_lock(*shared_, kPoisonedText, [&](sqlite::Connection& c) {
    const std::array<SqlValue, 1> params = {text_value(transfer_id)};
    // The rows are decoded by read_event_row() while the lock is held, since its readers look into
    // SQLite's buffers for the current row.
    return list_rows(c, kEventsSql, params,
                     {"prepare events_for_transfer failed: ", "query events_for_transfer failed: ",
                      "iterate events_for_transfer failed: "},
                     read_event_row);
  });
}

// Works in three steps: it computes the cutoff stamp, lets SQL sum the completed chunks by day and
// direction, and folds these sums into one row for each day.
Result<std::vector<DailyBandwidthRow>> SqliteTransferStore::daily_bandwidth(std::uint32_t days) {
  // The system clock's tick differs between platforms, so the time is converted to nanoseconds
  // first.
  const std::string cutoff = store_time_days_before(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()),
      days);
  // The rows own their strings, so the lock can be released before the totals are folded.
  auto rows = with_lock(*shared_, kPoisonedText, [&](sqlite::Connection& c) {
    const std::array<SqlValue, 1> params = {text_value(cutoff)};
    return list_rows(c, kDailySql, params,
                     {"prepare daily_bandwidth failed: ", "query daily_bandwidth failed: ",
                      "iterate daily_bandwidth failed: "},
                     read_daily_row);
  });
  if (!rows) return fail(std::move(rows.error()));

  // day -> (download, upload); every row creates its day, a total below 1 counts 0.
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> totals;
  // For example, the rows (2024-05-01, download, 300) and (2024-05-01, upload, 40) end up in one
  // entry holding 300 and 40.
  for (const DailyTotalRow& row : *rows) {
    auto& [download, upload] = totals[row.day];
    // The test comes before the cast, because a total of -5 cast to unsigned would become a number
    // close to 2^64.
    const std::uint64_t bytes = row.total < 1 ? 0 : static_cast<std::uint64_t>(row.total);
    // A row with any other direction adds to neither sum, but its day still appears in the result.
    if (row.direction == to_text(TransferKind::Download)) {
      download += bytes;
    } else if (row.direction == to_text(TransferKind::Upload)) {
      upload += bytes;
    }
  }
  std::vector<DailyBandwidthRow> out;
  out.reserve(totals.size());
  // The map is sorted by its key, so the days come out in ascending order. A day without completed
  // chunks has no entry, so the result can be shorter than the number of days asked for.
  for (auto& [day, pair] : totals) out.push_back({day, pair.first, pair.second});
  return out;
}

// Runs three steps under one hold of the lock and stops at the first failure, keeping what the
// earlier steps did. The two deletions both look at the transfers table alone, so neither depends
// on the other.
Result<void> SqliteTransferStore::run_maintenance() {
  return with_lock(*shared_, kMaintenancePoisonedText, [&](sqlite::Connection& c) -> Result<void> {
    // The empty list fits a statement without parameters.
    if (auto done = c.execute(kPruneOrphanEventsSql, {}); !done) {
      return fail(failed("prune orphan transfer events", done.error()));
    }
    if (auto done = c.execute(kPruneOrphanJobsSql, {}); !done) {
      return fail(failed("prune orphan transfer jobs", done.error()));
    }
    if (auto done = c.execute_batch(kCheckpointSql); !done) {
      return fail(failed("wal_checkpoint", done.error()));
    }
    return {};
  });
}

}  // namespace lanternwick::state
