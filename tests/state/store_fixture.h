#pragma once
// Fixtures of the store tests: a real "state.db" in a temporary folder, a second raw connection
// to plant old schemas, bad rows and triggers, and sample records.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/state/sqlite_store.h"
#include "tests/support/temp_dir.h"

namespace lanternwick::state::testing {

// A raw connection to a database file, for what the store itself would never write.
class RawDb {
 public:
  explicit RawDb(const std::filesystem::path& path);
  ~RawDb();
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  // Runs a batch of statements; fails the test on error.
  void exec(const std::string& sql);
  // The rows of a query, every value as text ("NULL" for NULL).
  std::vector<std::vector<std::string>> rows(const std::string& sql);
  // The first column of the first row, or "" when there is none.
  std::string scalar(const std::string& sql);

 private:
  ::sqlite3* db_ = nullptr;
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Opens (or reopens) the store at db_path_; fails the test when the open fails.
  void open_store();

  lanternwick::testing::TempDir dir_;
  std::filesystem::path db_path_ = dir_ / "state.db";
  std::shared_ptr<SqliteTransferStore> store_;
};

// A transfer with every required field set and the optional ones absent.
PersistedTransfer sample_transfer(const std::string& id,
                                  PersistedTransferState state = PersistedTransferState::Queued);

PersistedTransferJob sample_job(const std::string& id);

// True when `text` has the form of a store time text.
bool is_store_time_text(const std::string& text);

}  // namespace lanternwick::state::testing
