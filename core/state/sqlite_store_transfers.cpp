// The transfers table: save with the final-state guard, the retry claim, load, list, range and
// delete.

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/state/sqlite_store.h"
#include "core/state/sqlite_store_internal.h"

namespace lanternwick::state {
namespace {

using sqlite::int_value;
using sqlite::SqlValue;
using sqlite::Statement;
using sqlite::text_value;

// Result positions of every transfer query.
enum Column : int {
  // The positions start at 0 and follow the SELECT list below, so kFolderPath is 18 and
  // kColumnCount is 19, the size of kColumnNames. A new column needs the same place in the enum,
  // the names and the SELECT list, and a step in each of the three read orders.
  kId,
  kKind,
  kJobId,
  kRemoteId,
  kRoomId,
  kFileName,
  kLocalPath,
  kTotalBytes,
  kTransferredBytes,
  kState,
  kError,
  kUpdatedAt,
  kAttempts,
  kLastRetryAt,
  kTransferStrategy,
  kStorageBackend,
  kMediaId,
  kSourceModifiedNs,
  kFolderPath,
  kColumnCount,
  // Reading steps that are no column: turning the kind and state texts into their enums.
  kKindCheck = 100,
  // The two checks are 100 and 101, well past the 19 columns, so they can stand in the same order
  // arrays without being mistaken for a result position.
  kStateCheck,
};

// clang-format off
constexpr std::array<std::string_view, kColumnCount> kColumnNames = {
    "id", "kind", "job_id", "remote_id", "room_id", "file_name", "local_path", "total_bytes",
    "transferred_bytes", "state", "error", "updated_at", "attempts", "last_retry_at",
    "transfer_strategy", "storage_backend", "media_id", "source_modified_ns", "folder_path"};
// clang-format on

#define LANTERNWICK_TRANSFER_COLUMNS                                                          \
  "SELECT id, kind, job_id, remote_id, room_id, file_name, local_path, total_bytes, "         \
  "transferred_bytes, state, error, updated_at, attempts, last_retry_at, transfer_strategy, " \
  "storage_backend, media_id, source_modified_ns, folder_path FROM transfers"

constexpr std::string_view kLoadSql = LANTERNWICK_TRANSFER_COLUMNS " WHERE id = ?1";
// Newest first. Rows with the same updated_at have no defined order among themselves.
constexpr std::string_view kListSql = LANTERNWICK_TRANSFER_COLUMNS " ORDER BY updated_at DESC";
// Has no WHERE clause, like kListSql, so its count fits the list it is used to make room for.
constexpr std::string_view kCountSql = "SELECT count(*) FROM transfers";
// Both ends are inclusive. The bounds are bound as texts, so the range relies on updated_at being
// stored in a format whose text order is its time order.
constexpr std::string_view kRangeSql = LANTERNWICK_TRANSFER_COLUMNS
    " WHERE updated_at >= ?1 AND updated_at <= ?2 ORDER BY updated_at DESC";
#undef LANTERNWICK_TRANSFER_COLUMNS

// An insert that turns into an update when the id exists. In the closing WHERE, transfers.state is
// the stored state and excluded.state the incoming one. A stored 'completed' row given 'queued'
// stays as it is, with zero rows changed and no error; given 'completed' again, its other columns
// are overwritten too.
constexpr std::string_view kSaveSql =
    "INSERT INTO transfers (id, kind, job_id, remote_id, transfer_strategy, storage_backend, "
    "room_id, file_name, local_path, total_bytes, transferred_bytes, state, error, updated_at, "
    "attempts, last_retry_at, media_id, source_modified_ns, folder_path) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19) "
    "ON CONFLICT(id) DO UPDATE SET kind=excluded.kind, job_id=excluded.job_id, "
    "remote_id=excluded.remote_id, media_id=excluded.media_id, "
    "source_modified_ns=excluded.source_modified_ns, "
    "transfer_strategy=excluded.transfer_strategy, storage_backend=excluded.storage_backend, "
    "room_id=excluded.room_id, file_name=excluded.file_name, local_path=excluded.local_path, "
    "folder_path=excluded.folder_path, total_bytes=excluded.total_bytes, "
    "transferred_bytes=excluded.transferred_bytes, state=excluded.state, error=excluded.error, "
    "updated_at=excluded.updated_at, attempts=excluded.attempts, "
    "last_retry_at=excluded.last_retry_at "
    "WHERE transfers.state NOT IN ('cancelled', 'completed') OR transfers.state = excluded.state";

// The parameter columns of kSaveSql, in parameter order.
// clang-format off
constexpr std::array<std::string_view, 19> kSaveColumns = {
    "id", "kind", "job_id", "remote_id", "transfer_strategy", "storage_backend", "room_id",
    "file_name", "local_path", "total_bytes", "transferred_bytes", "state", "error", "updated_at",
    "attempts", "last_retry_at", "media_id", "source_modified_ns", "folder_path"};
// clang-format on

constexpr std::string_view kClaimSql =
    "UPDATE transfers SET state = 'queued', error = NULL, attempts = 0, "
    "last_retry_at = NULL, updated_at = ?2 WHERE id = ?1 AND (state = 'failed' "
    "OR (state = 'paused' AND lower(COALESCE(error, '')) = 'circuit open'))";

// The claim and the save of the requeued row as one statement. It writes only what a retry
// changes: the rest of a requeued row is the stored row as its caller listed it, and every
// indexed column left out of the SET spares SQLite that index's update.
constexpr std::string_view kClaimAndSaveSql =
    "UPDATE transfers SET storage_backend = ?2, state = ?3, error = ?4, updated_at = ?5, "
    "attempts = ?6, last_retry_at = ?7, media_id = ?8 "
    "WHERE id = ?1 AND (state = 'failed' "
    "OR (state = 'paused' AND lower(COALESCE(error, '')) = 'circuit open'))";

// The places in kSaveSql's parameters of kClaimAndSaveSql's, in order.
constexpr std::array<std::size_t, 8> kClaimParams = {0, 5, 11, 12, 13, 14, 15, 16};

// A checkpoint touches only the counter and the time, so it can never undo a state written beside
// it (a pause, a failure) between its read and its write.
constexpr std::string_view kProgressSql =
    "UPDATE transfers SET transferred_bytes = ?2, updated_at = ?3 "
    "WHERE id = ?1 AND state NOT IN ('cancelled', 'completed')";

// ?2 serves both as the new state and in the guard. Writing 'completed' over 'completed' passes
// and refreshes error and updated_at, while 'cancelled' over 'completed' changes no row.
constexpr std::string_view kStateSql =
    "UPDATE transfers SET state = ?2, error = ?3, updated_at = ?4 "
    "WHERE id = ?1 AND (state NOT IN ('cancelled', 'completed') OR state = ?2)";

// 'failed' counts as finished here, although the save guards leave a failed row open to change
// because it can still be claimed for a retry.
constexpr std::string_view kDeleteFinishedSql =
    "DELETE FROM transfers WHERE id = ?1 AND state IN ('completed', 'failed', 'cancelled')";

// The order in which each operation reads a row; the first failing step is the one reported.
// clang-format off
constexpr std::array kLoadOrder = {
    kId, kKind, kJobId, kRemoteId, kRoomId, kFileName, kLocalPath, kTotalBytes, kTransferredBytes,
    kState, kError, kUpdatedAt, kAttempts, kLastRetryAt, kTransferStrategy, kStorageBackend,
    kMediaId, kSourceModifiedNs, kFolderPath, kKindCheck, kStateCheck};
// A check has to come after the column whose text it parses, and a column left out would keep its
// default without an error. With both an unreadable job_id and an invalid kind, this order reports
// the kind, whereas kLoadOrder, with its checks at the end, reports job_id.
constexpr std::array kListOrder = {
    kKind, kState, kAttempts, kLastRetryAt, kTransferStrategy, kStorageBackend, kId, kKindCheck,
    kJobId, kRemoteId, kMediaId, kSourceModifiedNs, kRoomId, kFileName, kLocalPath, kFolderPath,
    kTotalBytes, kTransferredBytes, kStateCheck, kError, kUpdatedAt};
// Differs from kListOrder in where attempts, last_retry_at, transfer_strategy and storage_backend
// are read. A row with unreadable attempts and an invalid kind is reported for its attempts by the
// list and for its kind here.
constexpr std::array kRangeOrder = {
    kKind, kState, kId, kKindCheck, kJobId, kRemoteId, kMediaId, kSourceModifiedNs,
    kTransferStrategy, kStorageBackend, kRoomId, kFileName, kLocalPath, kFolderPath, kTotalBytes,
    kTransferredBytes, kStateCheck, kError, kUpdatedAt, kAttempts, kLastRetryAt};
// clang-format on

// Builds the error of a column that could not be read, from its name and the database error.
using ColumnError = std::function<CoreError(std::string_view column, const std::string& detail)>;

// Adapts a reader that returns its value to the style of the ones that write into a field. On an
// error `out` keeps what it had.
template <class T, class U>
sqlite::DbResult<void> assign(T& out, sqlite::DbResult<U> value) {
  if (!value) return std::unexpected(std::move(value.error()));
  out = std::move(*value);
  return {};
}

// Copies one result column into its field. Kind and state go to the caller's texts instead,
// because turning them into enums is a separate step that may come much later in the order. The
// database error is returned bare; the caller adds the column's name.
sqlite::DbResult<void> read_column(const Statement& s, int column, PersistedTransfer& t,
                                   std::string& kind_text, std::string& state_text) {
  switch (column) {
    case kId:
      return s.text_into(column, t.id);
    case kKind:
      return s.text_into(column, kind_text);
    case kJobId:
      return s.optional_text_into(column, t.job_id);
    case kRemoteId:
      return s.optional_text_into(column, t.remote_id);
    case kRoomId:
      return s.text_into(column, t.room_id);
    case kFileName:
      return s.text_into(column, t.file_name);
    case kLocalPath:
      return s.text_into(column, t.local_path);
    case kTotalBytes: {
      auto v = s.integer(column);
      if (!v) return std::unexpected(std::move(v.error()));
      // Undoes the to_stored of save_params. The two conversions have to change together, or saved
      // counts would read back differently.
      t.total_bytes = sqlite::from_stored(*v);
      return {};
    }
    case kTransferredBytes: {
      auto v = s.integer(column);
      if (!v) return std::unexpected(std::move(v.error()));
      t.transferred_bytes = sqlite::from_stored(*v);
      return {};
    }
    case kState:
      return s.text_into(column, state_text);
    case kError:
      return s.optional_text_into(column, t.error);
    case kUpdatedAt:
      return s.text_into(column, t.updated_at);
    case kAttempts: {
      // A NULL is accepted and read as 0 attempts, not reported as a decode failure.
      auto v = s.optional_integer(column);
      if (!v) return std::unexpected(std::move(v.error()));
      // For example, a stored 4294967297 (2^32 + 1) comes out as 1.
      t.attempts = static_cast<std::uint32_t>(v->value_or(0));  // low 32 bits, no range check
      return {};
    }
    case kLastRetryAt:
      return s.optional_text_into(column, t.last_retry_at);
    case kTransferStrategy:
      return s.optional_text_into(column, t.transfer_strategy);
    case kStorageBackend:
      return s.optional_text_into(column, t.storage_backend);
    case kMediaId:
      return s.optional_text_into(column, t.media_id);
    case kSourceModifiedNs:
      // A NULL arrives as an empty optional, so a missing time stays distinct from a stored 0.
      return assign(t.source_modified_ns, s.optional_integer(column));
    case kFolderPath:
      return s.optional_text_into(column, t.folder_path);
    default:
      // Reached by a step that has no case above, which then succeeds without reading anything. A
      // new column therefore needs its case here, or its field silently keeps the default.
      return {};
  }
}

// Walks `order` and stops at the first step that fails. The fields of earlier steps have been
// written to `t` by then, so after an error its content is incomplete and not to be used.
template <std::size_t N>
Result<void> read_transfer_row_into(const Statement& s, const std::array<Column, N>& order,
                                    const ColumnError& column_error, PersistedTransfer& t) {
  // Both texts outlive their own step, since the check that parses them can be many steps further
  // on.
  std::string kind_text;
  std::string state_text;
  for (const Column step : order) {
    // The checks are taken out before read_column and kColumnNames see the step: 100 and 101 would
    // index past the 19 names.
    if (step == kKindCheck) {
      auto kind = parse_transfer_kind(kind_text);
      if (!kind) return fail(state_error("invalid transfer kind: ", kind_text));
      t.kind = *kind;
    } else if (step == kStateCheck) {
      auto parsed = parse_transfer_state(state_text);
      if (!parsed) return fail(state_error("invalid transfer state: ", state_text));
      t.state = *parsed;
    } else if (auto read = read_column(s, step, t, kind_text, state_text); !read) {
      // The step is a real column here, 0 to 18, so it is a valid index for the name.
      return fail(column_error(kColumnNames[step], read.error()));
    }
  }
  return {};
}

// The form that returns its row by value, for the load and the range query. The full list calls
// read_transfer_row_into directly to fill rows where they already stand.
template <std::size_t N>
Result<PersistedTransfer> read_transfer_row(const Statement& s, const std::array<Column, N>& order,
                                            const ColumnError& column_error) {
  PersistedTransfer t;
  if (auto read = read_transfer_row_into(s, order, column_error, t); !read) {
    return fail(std::move(read.error()));
  }
  return t;
}

// The parameters of kSaveSql for one row; `updated_at` is the row's stamp or now.
std::array<SqlValue, 19> save_params(const PersistedTransfer& transfer,
                                     std::string_view updated_at) {
  // The order is that of ?1 to ?19 in kSaveSql, not that of Column: index 4 is transfer_strategy
  // here but room_id in a result row. kSaveColumns and kClaimParams count by this same order. The
  // text values point into `transfer` and `updated_at`, so both must outlive the array and its
  // last use.
  return {text_value(transfer.id),
                                           text_value(to_text(transfer.kind)),
                                           text_value(transfer.job_id),
                                           text_value(transfer.remote_id),
                                           text_value(transfer.transfer_strategy),
                                           text_value(transfer.storage_backend),
                                           text_value(transfer.room_id),
                                           text_value(transfer.file_name),
                                           text_value(transfer.local_path),
                                           int_value(sqlite::to_stored(transfer.total_bytes)),
                                           int_value(sqlite::to_stored(transfer.transferred_bytes)),
                                           text_value(to_text(transfer.state)),
                                           text_value(transfer.error),
                                           text_value(updated_at),
                                           int_value(static_cast<std::int64_t>(transfer.attempts)),
                                           text_value(transfer.last_retry_at),
                                           text_value(transfer.media_id),
                                           int_value(transfer.source_modified_ns),
                                           text_value(transfer.folder_path)};
}

// Ends an open transaction after a failure; a failing ROLLBACK leaves the first error standing.
void roll_back(const sqlite::Connection& c) {
  // SQLite ends the transaction by itself on some errors, such as a full disk. A ROLLBACK would
  // then fail with no transaction active, hence the test first.
  if (c.in_transaction()) (void)c.execute_batch("ROLLBACK");
}

// Runs `body(c)` between BEGIN IMMEDIATE and COMMIT ("<words> begin failed: ..." and "<words>
// commit failed: ..."); a failure of any of them rolls everything back and is the answer.
template <class Body>
Result<void> in_transaction(sqlite::Connection& c, std::string_view words, Body&& body) {
  // IMMEDIATE takes the write lock at once, so a competing writer shows up here, before `body` has
  // done any work, and not at its first write.
  if (auto begun = c.execute_batch("BEGIN IMMEDIATE"); !begun) {
    return fail(failed(std::string(words) + " begin", begun.error()));
  }
  // The body's own error is returned as it is, without `words` in front, after its writes have
  // been undone.
  if (auto done = body(c); !done) {
    roll_back(c);
    return done;
  }
  // A failed COMMIT, for instance on a busy database, can leave the transaction open. Without the
  // rollback the shared connection would stay inside it, and the next BEGIN would fail.
  if (auto committed = c.execute_batch("COMMIT"); !committed) {
    auto error = failed(std::string(words) + " commit", committed.error());
    roll_back(c);
    return fail(std::move(error));
  }
  return {};
}

// Runs a statement the caller holds with `params` and readies it for the next row, which binds
// all of its own; the loop's ClearedAfter drops the bindings once it is done.
sqlite::DbResult<int> run_once(Statement& statement, std::span<const SqlValue> params) {
  // The result is held while the statement is rewound, so the rewind happens after a failed run as
  // well. The number is the count of changed rows, which the retry claim reads.
  auto done = statement.execute(params);
  statement.rewind();
  return done;
}

// A cached statement does not keep viewing a loop's rows once the loop has ended, however it ends.
struct ClearedAfter {
  Statement& statement;
  // Runs on early returns too. The object has to be declared after the statement it refers to and
  // inside the scope of the rows it was bound to, so that the reset comes while both still exist.
  ~ClearedAfter() { statement.reset(); }
};

// The parameters of kSaveSql for each row, with their stamps; rows[i] is empty when transfers[i]
// is refused for its texts, and outcomes[i] has the refusal.
struct SaveRows {
  std::vector<std::optional<std::array<SqlValue, 19>>> rows;
  // The stamps made for rows that came without one; the parameters point into these texts, or
  // into the rows' own.
  std::vector<std::string> stamps;
  std::vector<Result<void>> outcomes;
  // How many rows are left to write. At 0 the callers return without taking the lock or opening a
  // transaction.
  std::size_t valid = 0;
};

// Prepares and checks a whole batch before the lock is taken. The values view both `transfers` and
// `stamps`, so the span's rows must outlive the result. Moving the result keeps those views good
// because the vector's buffer moves with it; a copy would still point into the source's stamps.
SaveRows save_rows(std::span<const PersistedTransfer> transfers) {
  SaveRows out;
  out.rows.reserve(transfers.size());
  out.stamps.reserve(transfers.size());  // no reallocation: the parameters point into them
  out.outcomes.reserve(transfers.size());
  for (const PersistedTransfer& transfer : transfers) {
    // stamp_or_now without a copy of the row's own stamp.
    std::string_view stamp = transfer.updated_at;
    // A blank stamp is replaced by the current time, made separately for that row. The view is
    // taken from the string in its final place in the vector: a short text lives inside the string
    // object itself, so moving the object would leave the view dangling.
    if (text::is_blank(stamp)) stamp = out.stamps.emplace_back(current_store_time());
    auto params = save_params(transfer, stamp);
    // Checking here lets a row with invalid UTF-8 be refused alone, where an error inside the
    // transaction would undo the whole batch.
    auto valid = require_utf8("save transfer", params, kSaveColumns);
    if (valid) {
      out.rows.emplace_back(params);
      ++out.valid;
    } else {
      // An empty place keeps rows[i] and outcomes[i] in step with transfers[i].
      out.rows.emplace_back();
    }
    out.outcomes.push_back(std::move(valid));
  }
  return out;
}

}  // namespace

// Success means that the statement ran. The count of changed rows is not looked at, so a save that
// the final-state guard skips returns success as well.
Result<void> SqliteTransferStore::save_transfer(const PersistedTransfer& transfer) {
  // A named local, because the parameters point into it until the statement has run.
  const std::string updated_at = stamp_or_now(transfer.updated_at);
  const auto params = save_params(transfer, updated_at);
  if (auto valid = require_utf8("save transfer", params, kSaveColumns); !valid) return valid;

  return with_lock(*shared_, kPoisonedText, [&](sqlite::Connection& c) -> Result<void> {
    // Enqueues save thousands of rows one after another: the statement is prepared once.
    auto statement = c.cache().get(c.handle(), kSaveSql);
    if (!statement) return fail(failed("save transfer", statement.error()));
    // The result is kept and tested after the reset, so that a failed run too leaves the cached
    // statement without views of this call's texts.
    auto done = (*statement)->execute(params);
    (*statement)->reset();
    if (!done) return fail(failed("save transfer", done.error()));
    return {};
  });
}

// There are two levels of failure. An error inside the vector refuses one row for its texts; an
// error in place of the vector means the database failed and nothing was written. With three rows
// of which the second has invalid UTF-8, the first and third are saved and the answer is success,
// error, success.
Result<std::vector<Result<void>>> SqliteTransferStore::save_transfers(
    std::span<const PersistedTransfer> transfers) {
  if (transfers.empty()) return std::vector<Result<void>>{};
  SaveRows prepared = save_rows(transfers);
  if (prepared.valid == 0) return std::move(prepared.outcomes);

  auto saved = with_lock(*shared_, kPoisonedText, [&](sqlite::Connection& c) -> Result<void> {
    return in_transaction(c, "save transfers", [&](sqlite::Connection& tx) -> Result<void> {
      auto statement = tx.cache().get(tx.handle(), kSaveSql);
      if (!statement) return fail(failed("save transfer", statement.error()));
      // Declared before the loop so that its early return on an error also clears the cached
      // statement.
      const ClearedAfter cleared{**statement};
      for (const auto& params : prepared.rows) {
        if (!params) continue;
        // Rows run in the caller's order, so a repeated id is saved over its earlier entry,
        // subject to the guard: 'completed' followed by 'queued' leaves 'completed'.
        if (auto done = run_once(**statement, *params); !done) {
          // Returning an error makes in_transaction roll back, which also undoes the rows already
          // run in this batch.
          return fail(failed("save transfer", done.error()));
        }
      }
      return {};
    });
  });
  if (!saved) return fail(std::move(saved.error()));
  return std::move(prepared.outcomes);
}

// The test and the change are one UPDATE, so of two callers claiming the same failed row one gets
// true; the other finds it 'queued' and gets false. An unknown id gives false too. A paused row
// qualifies if its error is 'circuit open' in any letter case; with a NULL error it does not.
Result<bool> SqliteTransferStore::claim_transfer_retry(std::string_view id) {
  return with_lock(*shared_, kPoisonedText, [&](sqlite::Connection& c) -> Result<bool> {
    const std::string now = current_store_time();
    const std::array<SqlValue, 2> params = {text_value(id), text_value(now)};
    auto changed = c.execute(kClaimSql, params);
    if (!changed) return fail(failed("claim transfer retry", changed.error()));
    return *changed == 1;
  });
}

// Claims rows and writes their requeued values in one transaction. In the answer, true means
// claimed, false that no stored row with that id was open to a retry, and an error that the row's
// texts were refused. Unlike claim_transfer_retry, which sets 'queued' itself, the new state,
// error and attempts come from `requeued`.
Result<std::vector<Result<bool>>> SqliteTransferStore::claim_transfer_retries(
    std::span<const PersistedTransfer> requeued) {
  std::vector<Result<bool>> outcomes;
  if (requeued.empty()) return outcomes;
  SaveRows prepared = save_rows(requeued);
  outcomes.reserve(requeued.size());
  for (auto& refused : prepared.outcomes) {
    if (refused) {
      // A provisional answer, replaced in the loop below once the UPDATE has run for this row.
      outcomes.emplace_back(false);
    } else {
      // This error stands: the row's place in prepared.rows is empty, so the loop passes over
      // index i.
      outcomes.emplace_back(fail(std::move(refused.error())));
    }
  }
  if (prepared.valid == 0) return outcomes;

  auto claimed = with_lock(*shared_, kPoisonedText, [&](sqlite::Connection& c) -> Result<void> {
    return in_transaction(c, "claim transfer retries", [&](sqlite::Connection& tx) -> Result<void> {
      auto claim = tx.cache().get(tx.handle(), kClaimAndSaveSql);
      if (!claim) return fail(failed("claim transfer retry", claim.error()));
      const ClearedAfter cleared{**claim};
      for (std::size_t i = 0; i < requeued.size(); ++i) {
        if (!prepared.rows[i]) continue;
        const auto& row = *prepared.rows[i];
        std::array<SqlValue, kClaimParams.size()> params;
        // Picks the eight values out of the nineteen. For p = 1, kClaimParams gives 5, so ?2
        // receives storage_backend; for p = 7 it gives 16, so ?8 receives media_id.
        for (std::size_t p = 0; p < params.size(); ++p) params[p] = row[kClaimParams[p]];
        auto changed = run_once(**claim, params);
        if (!changed) return fail(failed("claim transfer retry", changed.error()));
        // Set before the COMMIT, so these answers hold only once the transaction has succeeded.
        outcomes[i] = *changed == 1;
      }
      return {};
    });
  });
  // After a rollback no claim stands, so the outcomes collected so far are dropped for the one
  // error.
  if (!claimed) return fail(std::move(claimed.error()));
  return outcomes;
}

Result<std::optional<PersistedTransfer>> SqliteTransferStore::load_transfer(std::string_view id) {
  return with_lock(*shared_, kPoisonedText, [&](sqlite::Connection& c) {
    const std::array<SqlValue, 1> params = {text_value(id)};
    // The column's name is ignored: an unreadable column gives the same prefix as a failed query,
    // unlike in the list and the range.
    const ColumnError column_error = [](std::string_view, const std::string& detail) {
      return state_error("query load transfer failed: ", detail);
    };
    return load_row(c, kLoadSql, params,
                    "prepare load transfer failed: ", "query load transfer failed: ",
                    [&](Statement& s) { return read_transfer_row(s, kLoadOrder, column_error); });
  });
}

Result<std::vector<PersistedTransfer>> SqliteTransferStore::list_transfers() {
  return with_lock(*shared_, kPoisonedText, [&](sqlite::Connection& c) {
    const ColumnError column_error = [](std::string_view column, const std::string& detail) {
      // An unreadable job_id, for example, gives "list job_id decode failed: " and then the
      // database's detail.
      return state_error("list " + std::string(column) + " decode failed: ", detail);
    };
    // The whole queue is listed at every poll: its rows are read in place, with room for all of
    // them made first, instead of each being moved once or more on its way into the list.
    return list_rows_in_place<PersistedTransfer>(
        c, kListSql, {}, kCountSql,
        {"prepare list transfers failed: ", "query list transfers failed: ",
         "iterate list transfers failed: "},
        [&](Statement& s, PersistedTransfer& t) {
          return read_transfer_row_into(s, kListOrder, column_error, t);
        });
  });
}

Result<std::vector<PersistedTransfer>> SqliteTransferStore::transfers_in_range(StoreTimePoint from,
                                                                               StoreTimePoint to) {
  // Both texts are made outside the lambda and stay alive while the parameters point into them. If
  // `from` is later than `to`, no row matches.
  const std::string from_text = format_store_time(from);
  const std::string to_bound = format_store_time(to);
  return with_lock(*shared_, kPoisonedText, [&](sqlite::Connection& c) {
    const std::array<SqlValue, 2> params = {text_value(from_text), text_value(to_bound)};
    const ColumnError column_error = [](std::string_view column, const std::string& detail) {
      return state_error("range " + std::string(column) + " decode failed: ", detail);
    };
    return list_rows(c, kRangeSql, params,
                     {"prepare transfers_in_range failed: ", "query transfers_in_range failed: ",
                      "iterate transfers_in_range failed: "},
                     [&](Statement& s) { return read_transfer_row(s, kRangeOrder, column_error); });
  });
}

// The errors and events go before the transfer itself. If one of those deletes fails, the
// transfers row has not been touched and the same call can be repeated. The counts are not looked
// at, so an unknown id is a success.
Result<void> SqliteTransferStore::delete_transfer(std::string_view id) {
  return with_lock(*shared_, kPoisonedText, [&](sqlite::Connection& c) -> Result<void> {
    const std::array<SqlValue, 1> params = {text_value(id)};
    if (auto done = c.execute("DELETE FROM transfer_errors WHERE transfer_id = ?1", params);
        !done) {
      return fail(failed("delete transfer errors", done.error()));
    }
    if (auto done = c.execute("DELETE FROM transfer_events WHERE transfer_id = ?1", params);
        !done) {
      return fail(failed("delete transfer events", done.error()));
    }
    // Has no condition on the state, so a transfer still in progress is removed as well;
    // delete_finished_transfer is the guarded form.
    if (auto done = c.execute("DELETE FROM transfers WHERE id = ?1", params); !done) {
      return fail(failed("delete transfer", done.error()));
    }
    return {};
  });
}

// Updates an existing row and never inserts one. False means that the id is unknown or that the
// row is already cancelled or completed. The new count is not compared with the stored one, so a
// smaller number replaces a larger one.
Result<bool> SqliteTransferStore::save_transfer_progress(std::string_view id,
                                                         std::uint64_t transferred_bytes,
                                                         std::string_view updated_at) {
  const std::string stamp = stamp_or_now(std::string(updated_at));
  const std::array<SqlValue, 3> params = {
      text_value(id), int_value(sqlite::to_stored(transferred_bytes)), text_value(stamp)};
  constexpr std::array<std::string_view, 3> kColumns = {"id", "transferred_bytes", "updated_at"};
  if (auto valid = require_utf8("save transfer progress", params, kColumns); !valid) {
    return fail(std::move(valid.error()));
  }
  return with_lock(*shared_, kPoisonedText, [&](sqlite::Connection& c) -> Result<bool> {
    auto changed = c.execute(kProgressSql, params);
    if (!changed) return fail(failed("save transfer progress", changed.error()));
    return *changed == 1;
  });
}

// Changes state, error and time without rewriting the rest of the row, and never inserts. The
// stored error is replaced on each successful change, so a caller that wants to keep it has to
// pass it again.
Result<bool> SqliteTransferStore::save_transfer_state(std::string_view id,
                                                      PersistedTransferState state,
                                                      const std::optional<std::string>& error,
                                                      std::string_view updated_at) {
  const std::string stamp = stamp_or_now(std::string(updated_at));
  const std::array<SqlValue, 4> params = {text_value(id), text_value(to_text(state)),
                                          text_value(error), text_value(stamp)};
  constexpr std::array<std::string_view, 4> kColumns = {"id", "state", "error", "updated_at"};
  if (auto valid = require_utf8("save transfer state", params, kColumns); !valid) {
    return fail(std::move(valid.error()));
  }
  return with_lock(*shared_, kPoisonedText, [&](sqlite::Connection& c) -> Result<bool> {
    auto changed = c.execute(kStateSql, params);
    if (!changed) return fail(failed("save transfer state", changed.error()));
    // SQLite counts a matched row as changed even if its values stay the same, so repeating a
    // final state gives true. False means an unknown id or a refused change of a final state.
    return *changed == 1;
  });
}

// Here the transfers row goes first, the reverse of delete_transfer, because its DELETE is also
// the test of the state. Test and removal are one statement, so the state cannot change between
// them.
Result<bool> SqliteTransferStore::delete_finished_transfer(std::string_view id) {
  return with_lock(*shared_, kPoisonedText, [&](sqlite::Connection& c) -> Result<bool> {
    const std::array<SqlValue, 1> params = {text_value(id)};
    auto deleted = c.execute(kDeleteFinishedSql, params);
    if (!deleted) return fail(failed("delete transfer", deleted.error()));
    // The id is unknown or its transfer is not finished. Returning here keeps the errors and
    // events of a transfer that stays.
    if (*deleted == 0) return false;
    if (auto done = c.execute("DELETE FROM transfer_errors WHERE transfer_id = ?1", params);
        !done) {
      return fail(failed("delete transfer errors", done.error()));
    }
    if (auto done = c.execute("DELETE FROM transfer_events WHERE transfer_id = ?1", params);
        !done) {
      return fail(failed("delete transfer events", done.error()));
    }
    return true;
  });
}

}  // namespace lanternwick::state
