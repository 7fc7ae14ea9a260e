/*
 * Builds four transfer rows in four different states and saves them one by one through the store
 * it is given. A local helper fills in the fields the rows share, and the returned ids let a test
 * look up each row afterwards.
 */
#include "tests/support/interrupted_transfers.h"

#include <gtest/gtest.h>

namespace lanternwick::testing {
namespace {

state::PersistedTransfer sample(const std::string& id, state::TransferKind kind,
                                state::PersistedTransferState s, std::uint32_t attempts,
                                const std::string& updated_at) {
  state::PersistedTransfer t;
  t.id = id;
  t.kind = kind;
  t.room_id = "room-1";
  // The last character of the id keeps the file names apart: an id ending in 1 gives file-1.bin
  // and, below, /tmp/file-1.bin. The id must not be empty, or substr throws.
  t.file_name = "file-" + id.substr(id.size() - 1) + ".bin";
  t.local_path = "/tmp/" + t.file_name;
  t.total_bytes = 1000;
  t.transferred_bytes = 250;
  t.state = s;
  t.attempts = attempts;
  t.updated_at = updated_at;
  return t;
}

}  // namespace

InterruptedMix seed_interrupted_mix(state::TransferStore& store) {
  using state::PersistedTransferState;
  using state::TransferKind;
  InterruptedMix mix;
  const state::PersistedTransfer rows[] = {
      sample(mix.queued, TransferKind::Download, PersistedTransferState::Queued, 0,
             "2030-01-01T00:00:01+00:00"),
      sample(mix.running, TransferKind::Upload, PersistedTransferState::Running, 0,
             "2030-01-01T00:00:02+00:00"),
      sample(mix.paused, TransferKind::Download, PersistedTransferState::Paused, 2,
             "2030-01-01T00:00:03+00:00"),
      sample(mix.completed, TransferKind::Download, PersistedTransferState::Completed, 1,
             "2030-01-01T00:00:04+00:00"),
  };
  for (const auto& row : rows) {
    auto saved = store.save_transfer(row);
    // A failed save marks the test as failed but the loop goes on to the next row. error() is read
    // only when there is no value.
    EXPECT_TRUE(saved.has_value()) << (saved ? "" : saved.error().display());
  }
  return mix;
}

}  // namespace lanternwick::testing
