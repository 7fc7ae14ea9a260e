// The stored texts of kinds and states, and their exact parsing.

#include <gtest/gtest.h>

#include "core/state/enums.h"

namespace lanternwick::state {
namespace {

TEST(Enums, KindsAndStatesHaveTheirTextsInCodeOrder) {
  EXPECT_EQ(to_text(TransferKind::Download), "download");
  EXPECT_EQ(to_text(TransferKind::Upload), "upload");
  const char* states[] = {"queued", "running", "paused", "completed", "failed", "cancelled"};
  // Stops the test before the loop could index past the six texts if a state were added.
  ASSERT_EQ(kTransferStateCount, 6u);
  for (std::size_t i = 0; i < kTransferStateCount; ++i) {
    const auto state = static_cast<PersistedTransferState>(i);
    EXPECT_EQ(to_text(state), states[i]);
    EXPECT_EQ(parse_transfer_state(states[i]), state);
    // Failed is not final: at index 4 the expected value is false, as it is for queued, running
    // and paused.
    EXPECT_EQ(is_final(state), state == PersistedTransferState::Completed ||
                                   state == PersistedTransferState::Cancelled);
  }
}

TEST(Enums, ParsingIsExact) {
  EXPECT_EQ(parse_transfer_kind("upload"), TransferKind::Upload);
  // Neither case nor surrounding blanks are forgiven, and an empty text is no kind.
  for (const char* text : {"Upload", "upload ", " download", "", "UPLOAD"}) {
    EXPECT_EQ(parse_transfer_kind(text), std::nullopt) << text;
  }
  for (const char* text : {"Queued", "queued ", "done"}) {
    EXPECT_EQ(parse_transfer_state(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace lanternwick::state
