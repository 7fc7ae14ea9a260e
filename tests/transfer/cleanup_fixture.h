#pragma once
// A transfer manager over a real "state.db" in a temporary folder, a fake clock and the fake
// service, for the tests of part-file cleanup, clearing, retention and cancellation. Downloads
// write into the folder's "downloads" subfolder.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api/client.h"
#include "core/runtime/clock.h"
#include "core/state/sqlite_store.h"
#include "core/transfer/queue/transfer_manager.h"
#include "tests/support/fake_quarrytide.h"
#include "tests/support/temp_dir.h"
#include "tests/transfer/claim_hook_store.h"

namespace lanternwick::transfer {

class CleanupTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  TransferManager& manager() { return *manager_; }
  state::TransferStore& store() { return *store_; }

  // A transfer row as the engine would have saved it; the download's destination is
  // downloads/{file_name}. Saved with updated_at = `updated_at` (the fake clock's now when empty).
  state::PersistedTransfer save(std::string id, state::TransferKind kind,
                                state::PersistedTransferState state,
                                std::optional<std::string> job_id = std::nullopt,
                                std::string updated_at = "");
  void save_job(const std::string& id, state::TransferKind kind = state::TransferKind::Download);

  std::filesystem::path destination(const std::string& file_name) const;
  // The part file, its manifest and the manifest's temporary file of a download row.
  std::filesystem::path part_of(const state::PersistedTransfer& transfer) const;
  std::filesystem::path manifest_of(const state::PersistedTransfer& transfer) const;
  std::filesystem::path manifest_temp_of(const state::PersistedTransfer& transfer) const;
  // Creates the three side files of a download.
  void write_side_files(const state::PersistedTransfer& transfer) const;

  state::PersistedTransfer load(const std::string& id);
  std::vector<state::TransferErrorRecord> errors(const std::string& id);
  std::vector<state::TransferEvent> events(const std::string& id);
  std::vector<std::string> job_ids();
  std::vector<std::string> transfer_ids();

  // The store time text `offset` away from the fake clock's wall time.
  std::string time_text(std::chrono::system_clock::duration offset) const;

  // Every record published since SetUp, without waiting.
  std::vector<TransferProgress> published();

  lanternwick::testing::TempDir dir_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<state::SqliteTransferStore> store_;
  // What the manager uses: store_ with hooks a test may set.
  std::shared_ptr<state::ClaimHookStore> hooked_store_;
  lanternwick::testing::FakeQuarrytide fake_;
  std::optional<TransferManager> manager_;
  std::optional<Broadcast<TransferProgress>::Receiver> progress_;
};

}  // namespace lanternwick::transfer
