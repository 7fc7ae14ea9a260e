// The manifest file beside a ranged download's part file: its exact bytes, the atomic replace and
// the tolerant read.

#include "core/range_resume/manifest_file.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/fault_file_ops.h"
#include "tests/support/temp_dir.h"

namespace lanternwick::range_resume {
namespace {

using testing::FaultFileOps;
using Op = FaultFileOps::Op;

// 33554432 is 32 * 1048576, so three chunks make 100663296, the total_bytes in the text below.
constexpr std::uint64_t kChunk = 33554432;
constexpr std::string_view kTwoOfThree =
    R"({"version":1,"total_bytes":100663296,"chunk_size":33554432,"completed":[0,2]})";

// Replaces whatever the file held. The stream is a temporary that closes at the end of the
// statement, so the bytes can be read back as soon as this returns, and binary mode keeps them as
// given.
void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Gives the raw bytes with no newline conversion. A file that cannot be opened reads as an empty
// string, so a missing file fails a comparison with the expected text instead of throwing.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Cuts 96 MiB into segments 0, 1 and 2 and leaves 1 open, which makes this the in-memory twin of
// kTwoOfThree. Tests that need a different, newer manifest mark segment 1 on top of it.
RangeResumeManifest two_of_three() {
  auto manifest = *plan_range_segments(3 * kChunk, kChunk);
  // Segments finish in any order; the file lists them ascending.
  EXPECT_TRUE(manifest.mark_completed(2));
  EXPECT_TRUE(manifest.mark_completed(0));
  return manifest;
}

TEST(RangeManifestPath, SitsBesideThePartFile) {
  EXPECT_EQ(range_manifest_path("/dl/report.pdf.abc.part"), "/dl/report.pdf.abc.part.ranges.json");
  EXPECT_EQ(range_manifest_path("report.pdf.abc.part"), "report.pdf.abc.part.ranges.json");
  // The suffix is appended to the path as plain text. No extension is replaced, and a path ending
  // in a slash gets a file name made of the suffix alone.
  EXPECT_EQ(range_manifest_path("/dl/"), "/dl/.ranges.json");
  EXPECT_EQ(range_manifest_temp_path("/dl/a.part.ranges.json"), "/dl/a.part.ranges.json.tmp");
}

TEST(RangeManifestFile, WritesTheCompactFormByteForByte) {
  EXPECT_EQ(serialize_range_resume_manifest(two_of_three()), kTwoOfThree);
  // A default manifest still writes all four members, with zeros and an empty list, rather than
  // leaving any out.
  EXPECT_EQ(serialize_range_resume_manifest(RangeResumeManifest{}),
            R"({"version":0,"total_bytes":0,"chunk_size":0,"completed":[]})");
  // Large numbers must come out digit for digit. Passed through a double, 18446744073709551615
  // would round to 18446744073709551616.
  EXPECT_EQ(serialize_range_resume_manifest(
                RangeResumeManifest{255, UINT64_MAX, UINT64_MAX, {4294967295u}}),
            R"({"version":255,"total_bytes":18446744073709551615,)"
            R"("chunk_size":18446744073709551615,"completed":[4294967295]})");
}

TEST(RangeManifestFile, RoundTripThroughTheDisk) {
  testing::TempDir dir;
  const auto path = range_manifest_path(dir / "movie.mkv.t1.part");
  auto manifest = two_of_three();
  ASSERT_TRUE(write_range_manifest(path, manifest));
  EXPECT_EQ(read_text(path), kTwoOfThree);
  // The write goes to the temporary path and is then renamed over the manifest, so a successful
  // write leaves nothing at the temporary path.
  EXPECT_FALSE(std::filesystem::exists(range_manifest_temp_path(path)));
  auto loaded = load_range_manifest(path);
  ASSERT_TRUE(loaded);
  // The result has two layers: the outer one fails on a read error, the inner one is empty when
  // there is no usable manifest. Hence the double star to reach the manifest itself.
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ(**loaded, manifest);

  // A rewrite replaces the whole file, and leaves the truncated remains of an old temporary
  // file no trace.
  write_text(range_manifest_temp_path(path), std::string(4096, 'x'));
  ASSERT_TRUE(manifest.mark_completed(1));
  ASSERT_TRUE(write_range_manifest(path, manifest));
  // The 4096 planted bytes are far longer than this JSON, so a temporary file opened without
  // truncation would show a tail of 'x' here.
  EXPECT_EQ(read_text(path),
            R"({"version":1,"total_bytes":100663296,"chunk_size":33554432,"completed":[0,1,2]})");
  EXPECT_EQ(**load_range_manifest(path), manifest);
}

TEST(RangeManifestFile, WhatDoesNotReadIsAbsent) {
  testing::TempDir dir;
  const auto path = dir / "a.part.ranges.json";
  // Folds the three possible results into one string: a read error, no usable manifest, or the
  // manifest written out again. Serializing once more lets a tolerated odd form be compared with
  // the compact form.
  const auto outcome = [&](std::string_view text) -> std::string {
    write_text(path, text);
    const auto loaded = load_range_manifest(path);
    if (!loaded) return "error: " + loaded.error().display();
    return loaded->has_value() ? serialize_range_resume_manifest(**loaded) : "absent";
  };

  EXPECT_EQ(outcome(""), "absent");
  // The first 40 characters stop inside the "chunk_size" key, as a write cut short would leave
  // them.
  EXPECT_EQ(outcome(kTwoOfThree.substr(0, 40)), "absent");  // torn
  // A version of 300 makes the whole record absent. Reduced modulo 256 it would have passed as 44.
  EXPECT_EQ(outcome(R"({"version":300,"total_bytes":1,"chunk_size":1,"completed":[]})"), "absent");
  // A missing "completed" is not taken as an empty list; the record is absent as a whole.
  EXPECT_EQ(outcome(R"({"version":1,"total_bytes":1,"chunk_size":1})"), "absent");
  // Text after the closing brace spoils the record, even when that text is valid JSON by itself.
  EXPECT_EQ(outcome(std::string(kTwoOfThree) + "\n{}"), "absent");
  // The reader's tolerance: other key orders, unknown keys, the positional form.
  EXPECT_EQ(outcome(R"( {"completed":[2,0,2],"chunk_size":33554432,"note":{"x":[1]},)"
                    R"("total_bytes":100663296,"version":1})"),
            kTwoOfThree);
  // The positional form is an array in the order version, total_bytes, chunk_size, completed.
  // Here, as with the repeated 2 above, the list ends up as an ascending set.
  EXPECT_EQ(outcome(R"([1,100663296,33554432,[2,0]])"), kTwoOfThree);

  // A file that is not there is a normal result, an empty optional inside a successful load, not
  // an error.
  std::filesystem::remove(path);
  const auto missing = load_range_manifest(path);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
}

// A directory at the manifest's path gives a failure other than "not found". It must surface as an
// error, because reporting it as absent would hide that the path is unusable.
TEST(RangeManifestFile, ReadFailuresOtherThanMissingAreErrors) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir / "a.part.ranges.json");
  const auto loaded = load_range_manifest(dir / "a.part.ranges.json");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().display(),
            "io error: read range resume metadata failed: Is a directory");
}

TEST(RangeManifestFile, FailedWritesLeaveTheOldManifestWhole) {
  testing::TempDir dir;
  const auto path = dir / "a.part.ranges.json";
  write_text(path, kTwoOfThree);
  // The manifest to be written differs from the one on disk by segment 1, so any write that got
  // through would show up in the file's text.
  RangeResumeManifest next = two_of_three();
  ASSERT_TRUE(next.mark_completed(1));

  struct Case {
    Op op;
    int errno_value;
    std::string text;
  };
  const Case cases[] = {
      {Op::open, EACCES, "io error: open range resume metadata failed: Permission denied"},
      // A full disk is an io error on this path, not disk_full.
      {Op::write, ENOSPC, "io error: write range resume metadata failed: No space left on device"},
      {Op::fsync, EIO, "io error: sync range resume metadata failed: Input/output error"},
  };
  // Each case gets its own FaultFileOps, so faults and call counts do not carry over from the case
  // before.
  for (const auto& c : cases) {
    FaultFileOps ops;
    ops.fail(c.op, c.errno_value);
    const auto written = write_range_manifest(path, next, ops);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().display(), c.text);
    // Open, write and fsync all come before the rename. A failure in any of them must end the
    // write there, which is why the old manifest is still whole.
    EXPECT_EQ(ops.calls(Op::rename), 0);
    EXPECT_EQ(read_text(path), kTwoOfThree);
  }
}

TEST(RangeManifestFile, AFailedRenameMakesRoomAndRenamesAgain) {
  testing::TempDir dir;
  const auto path = dir / "a.part.ranges.json";
  const auto next = RangeResumeManifest{1, 100663296, kChunk, {0, 1, 2}};

  {  // The old manifest is removed and the second rename succeeds.
    write_text(path, kTwoOfThree);
    FaultFileOps ops;
    // The last argument limits the fault to one call: the first rename fails with EACCES and the
    // second goes through, giving the count of two below.
    ops.fail(Op::rename, EACCES, 1);
    ASSERT_TRUE(write_range_manifest(path, next, ops));
    EXPECT_EQ(ops.calls(Op::rename), 2);
    EXPECT_EQ(**load_range_manifest(path), next);
  }
  {  // No old manifest to remove: the first rename's error is reported.
    std::filesystem::remove(path);
    FaultFileOps ops;
    ops.fail(Op::rename, EXDEV, 1);
    const auto written = write_range_manifest(path, next, ops);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().display(),
              "io error: commit range resume metadata failed: Invalid cross-device link");
    // With nothing at the target to clear away, a second try has no purpose, so the count stays at
    // one.
    EXPECT_EQ(ops.calls(Op::rename), 1);
    // The temporary file stays for the next write to truncate.
    EXPECT_TRUE(std::filesystem::exists(range_manifest_temp_path(path)));
  }
  {  // The old manifest cannot be removed.
    write_text(path, kTwoOfThree);
    FaultFileOps ops;
    ops.fail(Op::rename, EACCES, 1);
    // The rename fails first, then the removal that should make room for it. The message says
    // "replace" rather than "commit", so the two failing steps can be told apart.
    ops.fail(Op::unlink, EPERM, 1);
    const auto written = write_range_manifest(path, next, ops);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().display(),
              "io error: replace range resume metadata failed: Operation not permitted");
    EXPECT_EQ(read_text(path), kTwoOfThree);
  }
  {  // The second rename fails too.
    write_text(path, kTwoOfThree);
    FaultFileOps ops;
    // Without a count the fault applies to both renames.
    ops.fail(Op::rename, EIO);
    const auto written = write_range_manifest(path, next, ops);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().display(),
              "io error: commit range resume metadata failed: Input/output error");
    // The old manifest was removed between the two renames, so after this failure the path holds
    // neither record and a later load finds it absent.
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

}  // namespace
}  // namespace lanternwick::range_resume
