/*
 * Gives the store tests a second, raw SQLite connection to a database file, a store opened on a
 * fresh path for each test, and sample records with fixed values. Failures of the raw connection
 * are reported to the running test without stopping it, so its callers need no checks of their
 * own.
 */
#include "tests/state/store_fixture.h"

#include <sqlite3.h>

#include <regex>

namespace lanternwick::state::testing {

RawDb::RawDb(const std::filesystem::path& path) {
  if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
    ADD_FAILURE() << "raw open failed: " << sqlite3_errmsg(db_);
  }
  // The store may hold the same file open, so a locked database is retried for up to five seconds
  // before the call fails as busy.
  sqlite3_busy_timeout(db_, 5000);
}

RawDb::~RawDb() { sqlite3_close(db_); }

void RawDb::exec(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    ADD_FAILURE() << "raw exec failed: " << (message ? message : "?") << "\n" << sql;
  }
  // SQLite accepts a null pointer here, so the success path needs no branch.
  sqlite3_free(message);
}

std::vector<std::vector<std::string>> RawDb::rows(const std::string& sql) {
  std::vector<std::vector<std::string>> out;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "raw prepare failed: " << sqlite3_errmsg(db_) << "\n" << sql;
    return out;
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (sqlite3_column_type(stmt, i) == SQLITE_NULL) {
        row.emplace_back("NULL");
      } else {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        // The text call comes first because it may convert the value, and the byte count then
        // belongs to the converted text. An integer -616 arrives as "-616" with length 4, and
        // embedded NULs are kept.
        row.emplace_back(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
      }
    }
    out.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  return out;
}

std::string RawDb::scalar(const std::string& sql) {
  auto all = rows(sql);
  if (all.empty() || all.front().empty()) return "";
  return all.front().front();
}

void StoreTest::SetUp() { open_store(); }

void StoreTest::open_store() {
  // On a reopen this lets go of the fixture's old store before the same file is opened again.
  store_.reset();
  auto opened = SqliteTransferStore::open(db_path_);
  ASSERT_TRUE(opened.has_value()) << opened.error().display();
  store_ = std::move(*opened);
}

PersistedTransfer sample_transfer(const std::string& id, PersistedTransferState state) {
  PersistedTransfer t;
  t.id = id;
  t.kind = TransferKind::Upload;
  t.room_id = "room-1";
  t.file_name = "clip.mov";
  t.local_path = "/home/u/clip.mov";
  t.total_bytes = 1000;
  t.transferred_bytes = 10;
  t.state = state;
  t.updated_at = "2024-05-01T10:00:00+00:00";
  return t;
}

PersistedTransferJob sample_job(const std::string& id) {
  PersistedTransferJob job;
  job.id = id;
  job.kind = TransferKind::Download;
  job.room_id = "room-1";
  job.label = "Dailies";
  job.destination_path = "/home/u/Downloads";
  job.created_at = "2024-05-01T09:00:00+00:00";
  job.updated_at = "2024-05-01T09:00:00+00:00";
  return job;
}

bool is_store_time_text(const std::string& text) {
  // The whole text must match: a fraction has three, six or nine digits or is absent, so
  // "10:00:00.5" is refused, as is an offset of "Z".
  static const std::regex kForm(
      R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
  return std::regex_match(text, kForm);
}

}  // namespace lanternwick::state::testing
