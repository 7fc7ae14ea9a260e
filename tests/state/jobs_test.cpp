// The transfer jobs table.

#include "core/state/record_json.h"
#include "tests/state/store_fixture.h"

namespace lanternwick::state {
namespace {

using testing::RawDb;
using testing::sample_job;

class JobsTest : public testing::StoreTest {
 protected:
  // Uses EXPECT because ASSERT needs a function returning void. When the job is missing, an empty
  // record is returned, so the caller's comparisons fail without reading through an empty
  // optional.
  PersistedTransferJob load(const std::string& id) {
    auto loaded = store_->load_transfer_job(id);
    EXPECT_TRUE(loaded.has_value() && loaded->has_value()) << id;
    return loaded.has_value() && loaded->has_value() ? **loaded : PersistedTransferJob{};
  }
  void save(const PersistedTransferJob& job) {
    auto saved = store_->save_transfer_job(job);
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
  }
};

// The second record has no destination path, and the stored job must then have none either: a save
// replaces every column except created_at and does not merge with the old row.
TEST_F(JobsTest, SavingAgainTakesTheNewValuesAndKeepsTheFirstCreatedAt) {
  save(sample_job("j"));
  PersistedTransferJob second;
  second.id = "j";
  second.kind = TransferKind::Upload;
  second.room_id = "room-2";
  second.label = "Uploads";
  second.folder_path = "Day 2";
  second.created_at = "2030-01-01T00:00:00+00:00";
  second.updated_at = "2024-05-02T00:00:00+00:00";
  save(second);

  PersistedTransferJob expected = second;
  expected.created_at = sample_job("j").created_at;
  EXPECT_EQ(load("j"), expected);
}

TEST_F(JobsTest, BlankTimeStamps) {
  PersistedTransferJob both = sample_job("both");
  both.created_at = "";
  // A space and a tab count as blank, just as the empty text does.
  both.updated_at = " \t";
  save(both);
  const PersistedTransferJob stamped = load("both");
  EXPECT_TRUE(testing::is_store_time_text(stamped.updated_at)) << stamped.updated_at;
  // With both times blank, created_at takes the stamped updated_at, so the two are equal and not
  // merely close.
  EXPECT_EQ(stamped.created_at, stamped.updated_at);

  PersistedTransferJob created_blank = sample_job("created");
  // An em space is blank too. Here updated_at is given, so created_at copies it as it stands,
  // leading space included, and no clock time is used.
  created_blank.created_at = "\u2003";
  created_blank.updated_at = " 2024-05-05T00:00:00+00:00";
  save(created_blank);
  EXPECT_EQ(load("created").created_at, " 2024-05-05T00:00:00+00:00");

  // This record brings a created_at of its own, but the job exists already, so only the blank
  // updated_at is stamped and the first created_at stays.
  PersistedTransferJob resaved = sample_job("created");
  resaved.updated_at = "";
  save(resaved);
  const PersistedTransferJob after = load("created");
  EXPECT_TRUE(testing::is_store_time_text(after.updated_at));
  EXPECT_EQ(after.created_at, " 2024-05-05T00:00:00+00:00");
}

TEST_F(JobsTest, AbsentJobsLoadAsNone) {
  EXPECT_FALSE(store_->load_transfer_job("missing").value().has_value());
  // An empty id is looked up like any other and is not an error.
  EXPECT_FALSE(store_->load_transfer_job("").value().has_value());
}

TEST_F(JobsTest, ListIsNewestFirstAndASavedJobMovesToTheFront) {
  EXPECT_TRUE(store_->list_transfer_jobs().value().empty());
  PersistedTransferJob a = sample_job("a");
  a.updated_at = "2024-05-01T00:00:00+00:00";
  PersistedTransferJob b = sample_job("b");
  b.updated_at = "2024-05-02T00:00:00+00:00";
  save(a);
  save(b);
  EXPECT_EQ(store_->list_transfer_jobs().value().front().id, "b");
  // The new time, May 3, is later than b's May 2, which puts a ahead of b. The list still has two
  // entries because the save updates a's row.
  a.updated_at = "2024-05-03T00:00:00+00:00";
  save(a);
  auto list = store_->list_transfer_jobs().value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], load("a"));
  EXPECT_EQ(list[1].id, "b");
}

TEST_F(JobsTest, BadStoredValuesFailLoadAndList) {
  // Load and list get separate texts because they decode differently: load reports a bad column
  // under one common prefix, while the list names the column it was reading. A null load text
  // means that load is not tried.
  struct Case {
    const char* update;
    const char* load;
    const char* list;
  };
  const Case cases[] = {
      {"kind = 'Upload'", "invalid transfer kind: Upload", "invalid transfer kind: Upload"},
      {"kind = 'upload '", "invalid transfer kind: upload ", "invalid transfer kind: upload "},
      {"room_id = X'05'",
       "query load transfer job failed: Invalid column type Blob at index: 2, name: room_id",
       "job room decode failed: Invalid column type Blob at index: 2, name: room_id"},
      {"destination_path = X'01'",
       "query load transfer job failed: Invalid column type Blob at index: 4, name: "
       "destination_path",
       "job destination decode failed: Invalid column type Blob at index: 4, name: "
       "destination_path"},
      // The list reads kind and id before the kind check; load reads every column first.
      {"kind = 'nope', id = CAST(X'FF' AS TEXT)", nullptr,
       "job id decode failed: Invalid UTF-8 text at index: 0, name: id"},
      {"kind = 'nope', label = X'07'",
       "query load transfer job failed: Invalid column type Blob at index: 3, name: label",
       "invalid transfer kind: nope"},
  };
  RawDb db(db_path_);
  for (const Case& c : cases) {
    db.exec("DELETE FROM transfer_jobs");
    // A valid job is saved first and then damaged with raw SQL, since saving takes a typed kind
    // and refuses text that is not UTF-8.
    save(sample_job("bad"));
    db.exec(std::string("UPDATE transfer_jobs SET ") + c.update);
    // The case without a load text overwrites the id itself, so "bad" no longer finds a row and
    // load would report no job instead of a decode error.
    if (c.load != nullptr) {
      auto loaded = store_->load_transfer_job("bad");
      ASSERT_FALSE(loaded.has_value()) << c.update;
      EXPECT_EQ(loaded.error().message(), c.load);
    }
    auto list = store_->list_transfer_jobs();
    ASSERT_FALSE(list.has_value()) << c.update;
    EXPECT_EQ(list.error().kind(), ErrorKind::State);
    EXPECT_EQ(list.error().message(), c.list);
  }
}

TEST_F(JobsTest, DeleteLeavesTheTransfersThatNameTheJob) {
  save(sample_job("j"));
  PersistedTransfer t = testing::sample_transfer("t");
  t.job_id = "j";
  ASSERT_TRUE(store_->save_transfer(t).has_value());
  ASSERT_TRUE(store_->delete_transfer_job("j").has_value());
  EXPECT_FALSE(store_->load_transfer_job("j").value().has_value());
  // The transfer keeps a job_id that no longer leads to a job, so readers must cope with such an
  // id.
  EXPECT_EQ(store_->load_transfer("t").value()->job_id, "j");
  // Deleting a job that is already gone succeeds.
  EXPECT_TRUE(store_->delete_transfer_job("j").has_value());
}

TEST_F(JobsTest, WriteFailuresAndRefusedText) {
  PersistedTransferJob job = sample_job("j");
  job.label = "bad\xed\xa0\x80";  // an encoded surrogate
  // The error names the refused field, and the job is not stored.
  EXPECT_EQ(store_->save_transfer_job(job).error().message(),
            "save transfer job failed: label is not valid UTF-8");

  save(sample_job("j"));
  RawDb db(db_path_);
  // The triggers are planted after "j" is saved, because the second one would have stopped that
  // save. Their texts then appear behind the store's own prefixes.
  db.exec(
      "CREATE TRIGGER refuse BEFORE DELETE ON transfer_jobs BEGIN SELECT RAISE(ABORT, 'kept'); "
      "END; CREATE TRIGGER refuse_new BEFORE INSERT ON transfer_jobs BEGIN SELECT RAISE(ABORT, "
      "'full'); END;");
  EXPECT_EQ(store_->delete_transfer_job("j").error().message(), "delete transfer job failed: kept");
  EXPECT_EQ(store_->save_transfer_job(sample_job("k")).error().message(),
            "save transfer job failed: full");
}

// Absent paths are written as null and their keys stay, so a reader finds the same eight keys for
// every job.
TEST(TransferJobJson, AllEightKeysWithNullForAbsentPaths) {
  PersistedTransferJob job = sample_job("j");
  job.destination_path.reset();
  EXPECT_EQ(write_json(job).dump(),
            R"({"id":"j","kind":"download","roomId":"room-1","label":"Dailies",)"
            R"("destinationPath":null,"folderPath":null,)"
            R"("createdAt":"2024-05-01T09:00:00+00:00","updatedAt":"2024-05-01T09:00:00+00:00"})");
}

}  // namespace
}  // namespace lanternwick::state
