// Hashing a file on disk with the pause and cancel checkpoint, and the digest check.

#include "core/transfer/download/download_digest.h"

#include <openssl/evp.h>

#include <cerrno>
#include <fstream>
#include <stop_token>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/fault_file_ops.h"
#include "tests/support/temp_dir.h"

namespace lanternwick::transfer {
namespace {

using testing::FaultFileOps;
using Op = FaultFileOps::Op;

// Small files in a temporary folder are hashed with hash_existing_file, and the result is compared
// with known digests or with a one-shot OpenSSL digest of the same bytes. FaultFileOps counts the
// reads, which lets the tests prove that the checkpoint and the stop token are consulted before
// data is read, and it also injects a read error. The last test covers verify_download_digest,
// which compares two digest texts and touches no file.
void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// An independent one-shot digest to compare the streamed one with.
std::string one_shot_sha256(const std::string& bytes) {
  // EVP_MAX_MD_SIZE has room for any OpenSSL digest. EVP_Digest sets `length` to the bytes really
  // written, 32 for SHA-256, which gives 64 hex digits.
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xba becomes "b" and then "a".
    text += kHex[md[i] >> 4];
    text += kHex[md[i] & 15];
  }
  return text;
}

// A checkpoint that lets every read go ahead, for tests where pausing plays no part.
const HashCheckpoint kNoPause = [] { return Result<void>{}; };

TEST(HashExistingFile, KnownDigests) {
  testing::TempDir dir;
  write_text(dir / "empty", "");
  write_text(dir / "abc", "abc");
  EXPECT_EQ(*hash_existing_file(dir / "empty", kNoPause),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(*hash_existing_file(dir / "abc", kNoPause),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(HashExistingFile, HashesTheWholeFileWithACheckpointBeforeEveryRead) {
  testing::TempDir dir;
  // Two and a half buffers, so the last block is a short one and a hash over full buffers only
  // would differ.
  std::string bytes(2 * kHashBufferSize + kHashBufferSize / 2, '\0');
  // i * 131 alone repeats every 256 bytes once cut to a char. Adding i / 7 breaks that period, so
  // that blocks hashed twice or out of order are more likely to show in the digest.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + i / 7);
  write_text(dir / "big", bytes);

  FaultFileOps ops;
  int checkpoints = 0;
  const HashCheckpoint checkpoint = [&]() -> Result<void> {
    // Nothing is read past a checkpoint that has not returned.
    EXPECT_EQ(ops.calls(Op::read), checkpoints);
    ++checkpoints;
    return {};
  };
  EXPECT_EQ(*hash_existing_file(dir / "big", checkpoint, {}, ops), one_shot_sha256(bytes));
  EXPECT_EQ(checkpoints, 4);  // three blocks and the read that finds the end
}

TEST(HashExistingFile, ACancelledCheckpointStopsTheHashing) {
  testing::TempDir dir;
  write_text(dir / "big", std::string(3 * kHashBufferSize, 'x'));
  FaultFileOps ops;
  int checkpoints = 0;
  const HashCheckpoint cancel_second = [&]() -> Result<void> {
    // The first call lets one block be read and the second refuses, so the read count must stay at
    // 1 in a file of three blocks.
    if (++checkpoints == 2) return fail(CoreError::state("transfer cancelled"));
    return {};
  };
  const auto hashed = hash_existing_file(dir / "big", cancel_second, {}, ops);
  ASSERT_FALSE(hashed);
  // The checkpoint's own error comes back unchanged, with no hashing prefix added.
  EXPECT_EQ(hashed.error(), CoreError::state("transfer cancelled"));
  EXPECT_EQ(checkpoints, 2);
  EXPECT_EQ(ops.calls(Op::read), 1);

  // Stop is requested before hashing starts and kNoPause never refuses, so the token alone has to
  // end this call. The same `ops` is used again, so a read count still at 1 means that this call
  // read nothing.
  std::stop_source stopped;
  stopped.request_stop();
  const auto aborted = hash_existing_file(dir / "big", kNoPause, stopped.get_token(), ops);
  ASSERT_FALSE(aborted);
  EXPECT_EQ(aborted.error().display(), "state error: transfer cancelled");
  EXPECT_EQ(ops.calls(Op::read), 1);
}

TEST(HashExistingFile, FileErrors) {
  testing::TempDir dir;
  const auto missing = hash_existing_file(dir / "missing", kNoPause);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "io error: open file for hash failed: No such file or directory");

  write_text(dir / "target", "abc");
  // The target is a readable file, so the failure can only come from refusing to follow the link.
  // The expected text is that of ELOOP, which open() gives for a link under O_NOFOLLOW.
  std::filesystem::create_symlink(dir / "target", dir / "link.part");
  const auto linked = hash_existing_file(dir / "link.part", kNoPause);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().display(),
            "io error: open file for hash failed: Too many levels of symbolic links");

  FaultFileOps ops;
  // The open succeeds here and only the read fails, which is why the message has a different
  // prefix from the two cases above.
  ops.fail(Op::read, EIO);
  const auto unreadable = hash_existing_file(dir / "target", kNoPause, {}, ops);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().display(),
            "io error: read file for hash failed: Input/output error");
}

TEST(VerifyDownloadDigest, ComparesWithoutCaseAndQuotesTheExpectedText) {
  const std::string computed = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_TRUE(verify_download_digest(computed, computed));
  EXPECT_TRUE(verify_download_digest(
      "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", computed));

  // Each pair holds the expected digest and the way the error must quote it. The leading space is
  // not trimmed, hence the two spaces after "expected". The 63-character prefix must not count as
  // a match, and the upper-case digest is quoted without being lowered.
  const std::pair<std::string, std::string> mismatches[] = {
      {" " + computed, "expected  " + computed},
      {computed.substr(0, 63), "expected " + computed.substr(0, 63)},
      {"E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855",
       "expected E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
  };
  for (const auto& [expected, quoted] : mismatches) {
    const auto verified = verify_download_digest(expected, computed);
    ASSERT_FALSE(verified) << expected;
    EXPECT_EQ(verified.error(), CoreError::checksum_mismatch("sha256 mismatch after download: " +
                                                             quoted + ", got " + computed));
  }
}

}  // namespace
}  // namespace lanternwick::transfer
