/*
 * Streams a file on disk through a fixed buffer into a SHA-256 digest, and compares two digests as
 * text. Every way out of the read loop except end of file returns an error, so a string that comes
 * back covers the whole stream. That string has the form the comparison takes as `computed`.
 */
#include "core/transfer/download/download_digest.h"

#include <fcntl.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <vector>

#include "core/transfer/download/sha256_digest.h"

namespace lanternwick::transfer {
namespace {

// Full Unicode lower-casing, independent of the user's locale.
std::string unicode_lowercase(std::string_view text) {
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

}  // namespace

Result<std::string> hash_existing_file(const std::filesystem::path& path,
                                       const HashCheckpoint& checkpoint, std::stop_token stop,
                                       fs::FileOps& ops) {
  auto file = fs::open_file(ops, path, O_RDONLY | O_NOFOLLOW);
  if (!file) {
    return fail(CoreError::io("open file for hash failed: " + fs::errno_text(file.error())));
  }
  // Only a hint for read-ahead: hashing goes on without it.
  (void)file->advise_sequential();

  Sha256Digest digest;
  std::vector<std::byte> buffer(kHashBufferSize);
  for (;;) {
    if (checkpoint) {
      auto passed = checkpoint();
      if (!passed) return fail(std::move(passed.error()));
    }
    // Comes after the checkpoint, which may block, so a stop requested during that wait is seen
    // before the next read.
    if (stop.stop_requested()) return fail(CoreError::state("transfer cancelled"));
    const auto n = file->read(buffer);
    if (!n) return fail(CoreError::io("read file for hash failed: " + fs::errno_text(n.error())));
    if (*n == 0) break;
    // A short read leaves older bytes behind the first *n, and they must stay out of the digest.
    digest.update(std::span(buffer).first(*n));
  }
  return digest.finish();
}

Result<void> verify_download_digest(std::string_view expected, std::string_view computed) {
  if (unicode_lowercase(expected) == unicode_lowercase(computed)) return {};
  std::string message = "sha256 mismatch after download: expected ";
  message += expected;
  message += ", got ";
  message += computed;
  return fail(CoreError::checksum_mismatch(std::move(message)));
}

}  // namespace lanternwick::transfer
