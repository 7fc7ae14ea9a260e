// The upload source: opened once without following links, checked on its own descriptor against
// the queued size and fingerprint, and read through that descriptor.

#include "core/transfer/upload/put/upload_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/state/sqlite_store.h"
#include "core/transfer/upload/upload_source_check.h"
#include "tests/support/temp_dir.h"

namespace lanternwick::transfer {
namespace {

namespace fs = std::filesystem;

// The stream is closed on return, so the bytes are on the file before a following set_mtime. A
// later flush would overwrite the time just set.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Uses the conversion under test, so the stored fingerprint has the same form as the one
// verification computes.
std::int64_t mtime_ns(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return *upload_source_modified_ns(st.st_mtim);
}

// UTIME_OMIT leaves the access time alone. A failed ASSERT returns from this helper only; the
// calling test goes on.
void set_mtime(const fs::path& path, std::int64_t seconds, long nanos) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Makes a single read from offset 0. A short read gives a shorter string and a failed one an empty
// string, so the caller's comparison fails too.
std::string read_all(const UploadSource& source) {
  std::string out(source.size(), '\0');
  auto got = source.read_at(std::as_writable_bytes(std::span(out)), 0);
  EXPECT_TRUE(got);
  out.resize(got.value_or(0));
  return out;
}

class UploadSourceTest : public ::testing::Test {
 protected:
  // The order matters: writing the file resets its modification time, so the time is set after the
  // write and the fingerprint is taken last.
  void SetUp() override {
    auto opened = state::SqliteTransferStore::open(dir_ / "state.db");
    ASSERT_TRUE(opened) << opened.error().display();
    store_ = *opened;
    write_file(file_, kContent);
    set_mtime(file_, 1700000000, 123456789);
    save_row(mtime_ns(file_));
  }

  // Saves under the same id each time, which lets a test put a row without a fingerprint in place
  // of the one from SetUp.
  void save_row(std::optional<std::int64_t> fingerprint) {
    state::PersistedTransfer row;
    row.id = "t1";
    row.kind = state::TransferKind::Upload;
    row.room_id = "room";
    row.file_name = "clip.mov";
    row.local_path = file_.string();
    row.total_bytes = kContent.size();
    row.source_modified_ns = fingerprint;
    ASSERT_TRUE(store_->save_transfer(row));
  }

  Result<UploadSource> verify(std::uint64_t size = kContent.size()) {
    return verify_upload_source(*store_, "t1", size, file_);
  }

  static inline const std::string kContent = "the queued bytes";
  lanternwick::testing::TempDir dir_;
  // Built from dir_, so it must be declared after it. store_ comes last and is therefore released
  // before the directory goes.
  fs::path file_ = dir_ / "clip.mov";
  std::shared_ptr<state::SqliteTransferStore> store_;
};

TEST_F(UploadSourceTest, AnswersTheCheckedDescriptor) {
  auto source = verify();
  ASSERT_TRUE(source) << source.error().display();
  EXPECT_EQ(source->size(), kContent.size());
  // Seconds and nanoseconds joined in one number: 1700000000 * 1000000000 + 123456789.
  EXPECT_EQ(source->modified_ns(), 1700000000123456789);
  EXPECT_EQ(read_all(*source), kContent);
  EXPECT_TRUE(source->recheck());
}

TEST_F(UploadSourceTest, RefusesAChangedSource) {
  struct Change {
    const char* name;
    std::function<void()> apply;
    ErrorKind kind;
    std::string message;
  };
  const fs::path other = dir_ / "other.mov";
  const std::string regular = "upload source must remain a regular file and cannot be a symlink";
  // The longer file also has a new modification time, yet the size message is expected, so size is
  // compared before the fingerprint. The linked copy has the same bytes and time, which leaves the
  // link itself as the only ground for refusal. Opening a FIFO for reading normally waits for a
  // writer, so a blocking open would hang this test.
  const std::vector<Change> changes = {
      {"touched", [&] { set_mtime(file_, 1700000001, 0); }, ErrorKind::InvalidInput,
       "upload source changed after it was queued; queue the current file again"},
      {"one byte longer", [&] { write_file(file_, kContent + "!"); }, ErrorKind::InvalidInput,
       "upload source size changed from 16 to 17"},
      {"a directory",
       [&] {
         fs::remove(file_);
         fs::create_directory(file_);
       },
       ErrorKind::InvalidInput, regular},
      {"a symlink to an identical file",
       [&] {
         fs::copy_file(file_, other);
         set_mtime(other, 1700000000, 123456789);
         fs::remove(file_);
         fs::create_symlink(other, file_);
       },
       ErrorKind::InvalidInput, regular},
      {"a dangling symlink",
       [&] {
         fs::remove(file_);
         fs::create_symlink(dir_ / "nowhere", file_);
       },
       ErrorKind::InvalidInput, regular},
      {"a FIFO",
       [&] {
         fs::remove(file_);
         ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
       },
       ErrorKind::InvalidInput, regular},
      {"gone", [&] { fs::remove(file_); }, ErrorKind::Io,
       "read upload source metadata failed: No such file or directory"},
  };
  // Each round starts from a fresh regular file. The old entry is removed first because it may be
  // a directory, a FIFO or a link, and writing through a leftover link would change its target
  // instead.
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    fs::remove_all(file_);
    fs::remove_all(other);
    write_file(file_, kContent);
    set_mtime(file_, 1700000000, 123456789);
    change.apply();
    const auto source = verify();
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error().kind(), change.kind);
    EXPECT_EQ(source.error().message(), change.message);
  }
}

TEST_F(UploadSourceTest, StoresAMissingFingerprintOnceThenHoldsToIt) {
  // With no fingerprint in the row, the first verification accepts the file and records its
  // present time; later calls compare against that.
  save_row(std::nullopt);
  ASSERT_TRUE(verify());
  const auto row = store_->load_transfer("t1");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->source_modified_ns, 1700000000123456789);

  set_mtime(file_, 1700000002, 0);
  EXPECT_EQ(verify().error().message(),
            "upload source changed after it was queued; queue the current file again");
  // An unknown id is reported as not found, although the file at this path has also been touched
  // by now.
  EXPECT_EQ(verify_upload_source(*store_, "nope", kContent.size(), file_).error(),
            CoreError::not_found());
}

TEST_F(UploadSourceTest, ReadsTheCheckedFileAfterThePathIsSwapped) {
  auto source = verify();
  ASSERT_TRUE(source);
  // The path now names something else entirely: a symlink to a file of the same size.
  const fs::path other = dir_ / "other.mov";
  // Also 16 bytes long, so a size check alone could not tell the two files apart.
  write_file(other, "swapped in bytes");
  // Removing the name does not remove the data: the open descriptor keeps the file alive, with its
  // size and modification time unchanged, so both the read and the recheck succeed.
  fs::remove(file_);
  fs::create_symlink(other, file_);
  EXPECT_EQ(read_all(*source), kContent);
  EXPECT_TRUE(source->recheck());
}

TEST_F(UploadSourceTest, RecheckSeesChangesMadeThroughTheFileItself) {
  auto source = verify();
  ASSERT_TRUE(source);
  {
    // Opening for both input and output does not truncate. Three bytes are overwritten, the length
    // stays 16, and only the modification time gives the change away. The inner block closes the
    // stream so that the write is done before the recheck.
    std::fstream out(file_, std::ios::binary | std::ios::in | std::ios::out);
    out << "THE";
  }
  EXPECT_EQ(source->recheck().error().message(),
            "upload source changed after it was queued; queue the current file again");
  // Now both size and time differ, and again the size is reported first.
  fs::resize_file(file_, 4);
  EXPECT_EQ(source->recheck().error().message(), "upload source size changed from 16 to 4");
  EXPECT_EQ(source->current_size(), 4u);
}

TEST_F(UploadSourceTest, ReaderDeliversTheRangeInBoundedChunks) {
  auto source = verify();
  ASSERT_TRUE(source);
  // Collects chunks of at most 4 bytes. An empty chunk marks the end of the range; an error also
  // leaves the loop, so a failing reader cannot spin.
  auto chunks_of = [&](std::uint64_t offset, std::uint64_t length) {
    UploadSourceReader reader(*source, offset, length, 4);
    std::vector<std::string> chunks;
    for (;;) {
      auto chunk = reader.next();
      EXPECT_TRUE(chunk);
      if (!chunk || chunk->empty()) break;
      chunks.emplace_back(reinterpret_cast<const char*>(chunk->data()), chunk->size());
    }
    return chunks;
  };
  // Offset 4 and length 10 cover "queued byt", which comes out as 4 + 4 + 2 bytes.
  EXPECT_EQ(chunks_of(4, 10), (std::vector<std::string>{"queu", "ed b", "yt"}));
  // A range reaching past the end of the file ends where the file does.
  EXPECT_EQ(chunks_of(12, 100), (std::vector<std::string>{"ytes"}));
  EXPECT_TRUE(chunks_of(3, 0).empty());
}

// INT64_MAX nanoseconds are 9223372036 s and 854775807 ns, so that pair is the last accepted and
// one nanosecond more is out of range. {-1, 999999999} is one nanosecond before the epoch.
// INT64_MAX seconds must be refused, not allowed to overflow in the multiplication.
TEST(UploadSourceModifiedNs, CoversTheSigned64BitRange) {
  EXPECT_EQ(upload_source_modified_ns({0, 0}), 0);
  EXPECT_EQ(upload_source_modified_ns({9223372036, 854775807}), INT64_MAX);
  EXPECT_EQ(upload_source_modified_ns({-1, 999999999}).error(),
            CoreError::invalid_input("upload modification time predates Unix epoch"));
  EXPECT_EQ(upload_source_modified_ns({9223372036, 854775808}).error(),
            CoreError::invalid_input("upload modification time is out of range"));
  EXPECT_EQ(upload_source_modified_ns({INT64_MAX, 0}).error(),
            CoreError::invalid_input("upload modification time is out of range"));
}

// A fixed prefix names the step that failed and the system's text for the errno value follows, so
// the two calls stay distinguishable.
TEST(UploadFileErrors, CarryTheOperatingSystemText) {
  EXPECT_EQ(upload_open_error(ENOENT),
            CoreError::io("open upload file failed: No such file or directory"));
  EXPECT_EQ(upload_metadata_error(EACCES),
            CoreError::io("read upload metadata failed: Permission denied"));
}

}  // namespace
}  // namespace lanternwick::transfer
