#pragma once
// Stored transfer rows for the transfer command tests: a row of the given kind and state, saved
// straight into the harness's real store.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/state/records.h"
#include "core/state/store.h"

namespace lanternwick::testing {

inline state::PersistedTransfer transfer_row(std::string id, state::TransferKind kind,
                                             state::PersistedTransferState transfer_state,
                                             std::optional<std::string> error = std::nullopt) {
  state::PersistedTransfer row;
  row.id = std::move(id);
  row.kind = kind;
  row.room_id = "room-1";
  row.file_name = row.id + ".bin";
  // Never there: a requeued upload's job fails at once instead of uploading.
  row.local_path = "/nonexistent/lanternwick-test/" + row.file_name;
  row.total_bytes = 1000;
  row.state = transfer_state;
  row.error = std::move(error);
  return row;
}

inline void save_row(state::TransferStore& store, const state::PersistedTransfer& row) {
  auto saved = store.save_transfer(row);
  ASSERT_TRUE(saved.has_value()) << saved.error().display();
}

}  // namespace lanternwick::testing
