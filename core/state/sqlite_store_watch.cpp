// The watch targets table.

#include <algorithm>
#include <array>

#include "core/state/sqlite_store.h"
#include "core/state/sqlite_store_internal.h"

namespace lanternwick::state {
namespace {

using sqlite::int_value;
using sqlite::SqlValue;
using sqlite::Statement;
using sqlite::text_value;

// One list for the INSERT and both SELECTs, so that parameter ?n and result position n - 1 are the
// same column: room_id is ?2 and position 1. read_watch_target_row uses bare position numbers and
// kSaveColumns repeats the order, so a new column has to be added to both as well.
#define LANTERNWICK_WATCH_COLUMNS                                                   \
  "id, room_id, local_path, direction, ignore_patterns, conflict_strategy, "        \
  "propagate_deletes, max_parallelism, bandwidth_limit_bps, rescan_interval_secs, " \
  "stability_ms, enabled, last_run_at, remote_prefix"

// Saving an existing id overwrites its other thirteen columns in place. There is no guard as there
// is for transfers: the last save wins.
constexpr std::string_view kSaveSql =
    "INSERT INTO watch_targets (" LANTERNWICK_WATCH_COLUMNS
    ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14) "
    "ON CONFLICT(id) DO UPDATE SET room_id = excluded.room_id, "
    "local_path = excluded.local_path, direction = excluded.direction, "
    "ignore_patterns = excluded.ignore_patterns, conflict_strategy = excluded.conflict_strategy, "
    "propagate_deletes = excluded.propagate_deletes, max_parallelism = excluded.max_parallelism, "
    "bandwidth_limit_bps = excluded.bandwidth_limit_bps, "
    "rescan_interval_secs = excluded.rescan_interval_secs, stability_ms = excluded.stability_ms, "
    "enabled = excluded.enabled, last_run_at = excluded.last_run_at, "
    "remote_prefix = excluded.remote_prefix";
constexpr std::string_view kLoadSql =
    "SELECT " LANTERNWICK_WATCH_COLUMNS " FROM watch_targets WHERE id = ?1";
// Sorting by id keeps the order of the list the same from one call to the next.
constexpr std::string_view kListSql =
    "SELECT " LANTERNWICK_WATCH_COLUMNS " FROM watch_targets ORDER BY id ASC";
#undef LANTERNWICK_WATCH_COLUMNS

// clang-format off
constexpr std::array<std::string_view, 14> kSaveColumns = {
    "id", "room_id", "local_path", "direction", "ignore_patterns", "conflict_strategy",
    "propagate_deletes", "max_parallelism", "bandwidth_limit_bps", "rescan_interval_secs",
    "stability_ms", "enabled", "last_run_at", "remote_prefix"};
// clang-format on

// The lower bounds applied when a row is read (never written back).
constexpr std::int64_t kMinParallelism = 1;
// Zero is allowed and read back as it is; the bound catches negative numbers.
constexpr std::int64_t kMinBandwidthLimit = 0;
constexpr std::int64_t kMinRescanIntervalSecs = 10;
constexpr std::int64_t kMinStabilityMs = 100;

// Reads the fourteen columns, integers first, each failure with its own "watch ... decode: ".
Result<WatchTarget> read_watch_target_row(const Statement& s) {
  // Stays untouched until the last column has been decoded, so a failure part of the way leaves no
  // half-filled target to hand out.
  WatchTarget w;
  // The numbers are positions in the shared column list. The order of these reads decides which
  // error is reported: a row with an unreadable id and an unreadable enabled is reported for
  // enabled.
  auto propagate = decoded(s.integer(6), "watch propagate_deletes decode: ");
  if (!propagate) return fail(std::move(propagate.error()));
  auto parallelism = decoded(s.integer(7), "watch max_parallelism decode: ");
  if (!parallelism) return fail(std::move(parallelism.error()));
  // Nullable, unlike the other integers: a NULL is a valid value here and not a decode failure.
  auto bandwidth = decoded(s.optional_integer(8), "watch bandwidth decode: ");
  if (!bandwidth) return fail(std::move(bandwidth.error()));
  auto rescan = decoded(s.integer(9), "watch rescan decode: ");
  if (!rescan) return fail(std::move(rescan.error()));
  auto stability = decoded(s.integer(10), "watch stability decode: ");
  if (!stability) return fail(std::move(stability.error()));
  auto enabled = decoded(s.integer(11), "watch enabled decode: ");
  if (!enabled) return fail(std::move(enabled.error()));
  auto id = decoded(s.text(0), "watch id decode: ");
  if (!id) return fail(std::move(id.error()));
  auto room_id = decoded(s.text(1), "watch room_id decode: ");
  if (!room_id) return fail(std::move(room_id.error()));
  auto local_path = decoded(s.text(2), "watch local_path decode: ");
  if (!local_path) return fail(std::move(local_path.error()));
  auto direction = decoded(s.text(3), "watch direction decode: ");
  if (!direction) return fail(std::move(direction.error()));
  auto ignore_patterns = decoded(s.text(4), "watch ignore_patterns decode: ");
  if (!ignore_patterns) return fail(std::move(ignore_patterns.error()));
  auto conflict_strategy = decoded(s.text(5), "watch conflict_strategy decode: ");
  if (!conflict_strategy) return fail(std::move(conflict_strategy.error()));
  // This column and remote_prefix may be NULL, which leaves the field empty; the texts above are
  // read as required ones.
  auto last_run_at = decoded(s.optional_text(12), "watch last_run_at decode: ");
  if (!last_run_at) return fail(std::move(last_run_at.error()));
  auto remote_prefix = decoded(s.optional_text(13), "watch remote_prefix decode: ");
  if (!remote_prefix) return fail(std::move(remote_prefix.error()));

  w.id = std::move(*id);
  w.room_id = std::move(*room_id);
  w.local_path = std::move(*local_path);
  w.direction = std::move(*direction);
  w.ignore_patterns = std::move(*ignore_patterns);
  w.conflict_strategy = std::move(*conflict_strategy);
  // Any number other than 0 reads as true, though the save writes just 0 or 1.
  w.propagate_deletes = *propagate != 0;
  // A stored 0 or negative number becomes 1; 4 stays 4.
  w.max_parallelism = std::max(*parallelism, kMinParallelism);
  // A NULL leaves the field as it was constructed, so a missing limit is not turned into a limit
  // of 0. A stored -5 becomes 0.
  if (*bandwidth) w.bandwidth_limit_bps = std::max(**bandwidth, kMinBandwidthLimit);
  // A stored 3 is read as 10, and 60 stays 60.
  w.rescan_interval_secs = std::max(*rescan, kMinRescanIntervalSecs);
  // A stored 50 is read as 100, and 250 stays 250.
  w.stability_ms = std::max(*stability, kMinStabilityMs);
  w.enabled = *enabled != 0;
  w.last_run_at = std::move(*last_run_at);
  w.remote_prefix = std::move(*remote_prefix);
  return w;
}

}  // namespace

// Stores the numbers as given, without the lower bounds. A rescan interval of 3 is written as 3
// and comes back as 10 from a load or a list, so a target read and saved again stores the raised
// value.
Result<void> SqliteTransferStore::save_watch_target(const WatchTarget& target) {
  // The order has to match ?1 to ?14, and kSaveColumns, which names the column when a text is
  // refused. The texts are views of `target`, which stays alive for the whole call.
  const std::array<SqlValue, 14> params = {text_value(target.id),
                                           text_value(target.room_id),
                                           text_value(target.local_path),
                                           text_value(target.direction),
                                           text_value(target.ignore_patterns),
                                           text_value(target.conflict_strategy),
                                           int_value(target.propagate_deletes ? 1 : 0),
                                           int_value(target.max_parallelism),
                                           int_value(target.bandwidth_limit_bps),
                                           int_value(target.rescan_interval_secs),
                                           int_value(target.stability_ms),
                                           int_value(target.enabled ? 1 : 0),
                                           text_value(target.last_run_at),
                                           text_value(target.remote_prefix)};
  // Checked before the lock is taken, so a refused text never reaches the database or holds up
  // other callers.
  if (auto valid = require_utf8("save watch target", params, kSaveColumns); !valid) return valid;

  return with_lock(*shared_, kPoisonedText, [&](sqlite::Connection& c) -> Result<void> {
    if (auto done = c.execute(kSaveSql, params); !done) {
      return fail(failed("save watch target", done.error()));
    }
    return {};
  });
}

Result<std::optional<WatchTarget>> SqliteTransferStore::load_watch_target(std::string_view id) {
  return with_lock(*shared_, kPoisonedText, [&](sqlite::Connection& c) {
    const std::array<SqlValue, 1> params = {text_value(id)};
    // Uses the same row reader as the list, so a target has the same bounds applied and the same
    // decode errors whichever way it is read.
    return load_row(c, kLoadSql, params, "prepare load watch target failed: ",
                    "query load watch target failed: ", read_watch_target_row);
  });
}

Result<std::vector<WatchTarget>> SqliteTransferStore::list_watch_targets() {
  return with_lock(*shared_, kPoisonedText, [&](sqlite::Connection& c) {
    return list_rows(c, kListSql, {},
                     {"prepare list watch targets failed: ", "query list watch targets failed: ",
                      "iterate list watch targets failed: "},
                     read_watch_target_row);
  });
}

// The number of deleted rows is not looked at, so deleting an unknown id is a success and the call
// can be repeated.
Result<void> SqliteTransferStore::delete_watch_target(std::string_view id) {
  return with_lock(*shared_, kPoisonedText, [&](sqlite::Connection& c) -> Result<void> {
    const std::array<SqlValue, 1> params = {text_value(id)};
    if (auto done = c.execute("DELETE FROM watch_targets WHERE id = ?1", params); !done) {
      return fail(failed("delete watch target", done.error()));
    }
    return {};
  });
}

}  // namespace lanternwick::state
