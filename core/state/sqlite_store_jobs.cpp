// The transfer jobs table: save (keeping the first created_at), load, list and delete.

#include <array>

#include "core/state/sqlite_store.h"
#include "core/state/sqlite_store_internal.h"

namespace lanternwick::state {
namespace {

using sqlite::SqlValue;
using sqlite::Statement;
using sqlite::text_value;

// The DO UPDATE list leaves out created_at, so saving an id that already exists replaces the other
// columns in place and keeps the stored creation time. Adding created_at there would make each
// re-save look like a new job.
constexpr std::string_view kSaveSql =
    "INSERT INTO transfer_jobs (id, kind, room_id, label, destination_path, folder_path, "
    "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
    "ON CONFLICT(id) DO UPDATE SET kind = excluded.kind, room_id = excluded.room_id, "
    "label = excluded.label, destination_path = excluded.destination_path, "
    "folder_path = excluded.folder_path, updated_at = excluded.updated_at";

// Same order as ?1 to ?8 and as the params array in save_transfer_job. A swapped pair here would
// still compile, but the UTF-8 refusal would then blame the wrong column.
constexpr std::array<std::string_view, 8> kSaveColumns = {
    "id",          "kind",       "room_id",   "label", "destination_path",
    "folder_path", "created_at", "updated_at"};

// Both row readers fetch columns by position, so this SELECT and kListSql must keep the same
// column order.
constexpr std::string_view kLoadSql =
    "SELECT id, kind, room_id, label, destination_path, folder_path, created_at, updated_at "
    "FROM transfer_jobs WHERE id = ?1";
// Rows with equal updated_at come back in no fixed order.
constexpr std::string_view kListSql =
    "SELECT id, kind, room_id, label, destination_path, folder_path, created_at, updated_at "
    "FROM transfer_jobs ORDER BY updated_at DESC";

// An unrecognised stored kind is an error, not a default. Since list_rows stops at the first
// failure, one such row makes the whole listing fail.
Result<TransferKind> job_kind(const std::string& text) {
  auto kind = parse_transfer_kind(text);
  if (!kind) return fail(state_error("invalid transfer kind: ", text));
  return *kind;
}

// Load: every column by position, any failure as the query's failure, then the kind.
Result<PersistedTransferJob> read_loaded_job(const Statement& s) {
  // The same prefix that load_transfer_job hands to load_row for bind and step failures, so a bad
  // column reads as a failure of the query itself.
  constexpr std::string_view kQuery = "query load transfer job failed: ";
  PersistedTransferJob job;
  auto id = s.text(0);
  if (!id) return fail(state_error(kQuery, id.error()));
  auto kind = s.text(1);
  if (!kind) return fail(state_error(kQuery, kind.error()));
  auto room = s.text(2);
  if (!room) return fail(state_error(kQuery, room.error()));
  auto label = s.text(3);
  if (!label) return fail(state_error(kQuery, label.error()));
  // This test asks whether the read failed, not whether a path is present: an absent destination
  // or folder is carried on as an empty optional.
  auto destination = s.optional_text(4);
  if (!destination) return fail(state_error(kQuery, destination.error()));
  auto folder = s.optional_text(5);
  if (!folder) return fail(state_error(kQuery, folder.error()));
  auto created = s.text(6);
  if (!created) return fail(state_error(kQuery, created.error()));
  auto updated = s.text(7);
  if (!updated) return fail(state_error(kQuery, updated.error()));
  // Parsed only after all columns are read, so a column failure is reported ahead of an unknown
  // kind. read_listed_job checks in a different order.
  auto parsed = job_kind(*kind);
  if (!parsed) return fail(std::move(parsed.error()));
  // The values are matched to the fields by position, and most are strings, so a swapped pair may
  // go unnoticed by the compiler.
  return PersistedTransferJob{std::move(*id),          *parsed,
                              std::move(*room),        std::move(*label),
                              std::move(*destination), std::move(*folder),
                              std::move(*created),     std::move(*updated)};
}

// List: kind, id, the kind check, then the remaining columns, each with its own text.
Result<PersistedTransferJob> read_listed_job(const Statement& s) {
  // The reading order decides which error a row with several bad columns reports: kind first, then
  // id, then an unknown kind, then the rest.
  auto kind = s.text(1);
  if (!kind) return fail(state_error("job kind decode failed: ", kind.error()));
  auto id = s.text(0);
  if (!id) return fail(state_error("job id decode failed: ", id.error()));
  auto parsed = job_kind(*kind);
  if (!parsed) return fail(std::move(parsed.error()));
  auto room = s.text(2);
  if (!room) return fail(state_error("job room decode failed: ", room.error()));
  auto label = s.text(3);
  if (!label) return fail(state_error("job label decode failed: ", label.error()));
  auto destination = s.optional_text(4);
  if (!destination) {
    return fail(state_error("job destination decode failed: ", destination.error()));
  }
  auto folder = s.optional_text(5);
  if (!folder) return fail(state_error("job folder decode failed: ", folder.error()));
  auto created = s.text(6);
  if (!created) return fail(state_error("job created decode failed: ", created.error()));
  auto updated = s.text(7);
  if (!updated) return fail(state_error("job updated decode failed: ", updated.error()));
  return PersistedTransferJob{std::move(*id),          *parsed,
                              std::move(*room),        std::move(*label),
                              std::move(*destination), std::move(*folder),
                              std::move(*created),     std::move(*updated)};
}

}  // namespace

Result<void> SqliteTransferStore::save_transfer_job(const PersistedTransferJob& job) {
  // Settled first because a blank created_at borrows it below.
  const std::string updated_at = stamp_or_now(job.updated_at);
  // With both times blank and the clock at T, a new row gets T in both columns, so the two can't
  // differ by a tick. For an existing id this value is bound but the upsert ignores it.
  const std::string created_at = is_blank(job.created_at) ? updated_at : job.created_at;
  const std::array<SqlValue, 8> params = {text_value(job.id),
                                          text_value(to_text(job.kind)),
                                          text_value(job.room_id),
                                          text_value(job.label),
                                          text_value(job.destination_path),
                                          text_value(job.folder_path),
                                          text_value(created_at),
                                          text_value(updated_at)};
  // Checked before the lock is taken, so a refusal touches neither the lock nor the database. A
  // bad room_id gives "save transfer job failed: room_id is not valid UTF-8".
  if (auto valid = require_utf8("save transfer job", params, kSaveColumns); !valid) return valid;

  // The return type is spelled out because the body returns both fail(...) and {}, from which none
  // could be deduced.
  return with_lock(*shared_, kPoisonedText, [&](sqlite::Connection& c) -> Result<void> {
    if (auto done = c.execute(kSaveSql, params); !done) {
      return fail(failed("save transfer job", done.error()));
    }
    return {};
  });
}

Result<std::optional<PersistedTransferJob>> SqliteTransferStore::load_transfer_job(
    std::string_view id) {
  return with_lock(*shared_, kPoisonedText, [&](sqlite::Connection& c) {
    const std::array<SqlValue, 1> params = {text_value(id)};
    // An unknown id is a success holding nullopt; only database, column and kind failures are
    // errors.
    return load_row(c, kLoadSql, params, "prepare load transfer job failed: ",
                    "query load transfer job failed: ", read_loaded_job);
  });
}

Result<std::vector<PersistedTransferJob>> SqliteTransferStore::list_transfer_jobs() {
  return with_lock(*shared_, kPoisonedText, [&](sqlite::Connection& c) {
    // The statement has no placeholders, hence the empty parameter list. An empty table gives an
    // empty vector.
    return list_rows(c, kListSql, {},
                     {"prepare list transfer jobs failed: ", "query list transfer jobs failed: ",
                      "iterate list transfer jobs failed: "},
                     read_listed_job);
  });
}

Result<void> SqliteTransferStore::delete_transfer_job(std::string_view id) {
  return with_lock(*shared_, kPoisonedText, [&](sqlite::Connection& c) -> Result<void> {
    const std::array<SqlValue, 1> params = {text_value(id)};
    // Deleting an id that has no row changes nothing and is not an error in SQL, so repeating a
    // delete is harmless.
    if (auto done = c.execute("DELETE FROM transfer_jobs WHERE id = ?1", params); !done) {
      return fail(failed("delete transfer job", done.error()));
    }
    return {};
  });
}

}  // namespace lanternwick::state
