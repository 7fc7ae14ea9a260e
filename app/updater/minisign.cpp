/*
 * Reads a minisign public key and checks a signature file and a package against it. Both texts
 * take the same path: the outer Base64 is decoded, the result is split into lines, and the Base64
 * lines inside are decoded and checked for size before their bytes are used. The package signature
 * is checked first and the global one second, and the trusted comment is handed out once both
 * hold.
 */
#include "app/updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace lanternwick::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// sodium_init returns 0 the first time, 1 when already initialised and -1 on failure, hence the >=
// 0. The static keeps the first result, so a failure is not retried.
bool sodium_ready() {
  // sodium_init is safe to call from several threads and more than once.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // Three bytes for every four characters, with 3 spare for an incomplete last group: the 56
  // characters of a key line get 45 bytes of room and fill 42.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Because `end` is passed, libsodium can stop at a character it does not accept and still report
  // success; comparing `end` with the end of the text catches whatever was left unread.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lines of a file's text: split at line feeds (a carriage return before one is dropped),
// the final line feed optional.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The lines are views into `text`, so the decoded buffer must outlive them. "a\r\nb\n" gives "a"
  // and "b"; a blank line is kept as an empty one and counts towards the expected number.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return lines;
}

}  // namespace

std::expected<MinisignPublicKey, std::string> MinisignPublicKey::from_base64(
    std::string_view text) {
  constexpr std::string_view kBad = "the updater public key is not a minisign public key";
  if (!sodium_ready()) return std::unexpected("the signature library could not be initialised");
  auto file = decode_base64(text);
  if (!file) return std::unexpected(std::string(kBad));
  const std::string_view file_text(reinterpret_cast<const char*>(file->data()), file->size());
  const auto lines = lines_of(file_text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return std::unexpected(std::string(kBad));
  }
  auto raw = decode_base64(lines[1]);
  // The size test (42 bytes) stands before the two letters are read, so a shorter buffer is never
  // indexed.
  if (!raw || raw->size() != 2 + 8 + 32 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return std::unexpected(std::string(kBad));
  }
  MinisignPublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id_.begin());
  std::copy_n(raw->begin() + 10, 32, key.key_.begin());
  return key;
}

std::expected<std::string, std::string> verify_minisign(const MinisignPublicKey& key,
                                                 std::string_view signature_base64,
                                                 std::span<const std::byte> bytes) {
  constexpr std::string_view kBad = "the update signature is not a minisign signature";
  if (!sodium_ready()) return std::unexpected("the signature library could not be initialised");
  auto file = decode_base64(signature_base64);
  if (!file) return std::unexpected(std::string(kBad));
  const std::string_view file_text(reinterpret_cast<const char*>(file->data()), file->size());
  const auto lines = lines_of(file_text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected(std::string(kBad));
  }
  auto signature = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  if (!signature || signature->size() != 2 + 8 + crypto_sign_BYTES || !global ||
      global->size() != crypto_sign_BYTES || (*signature)[0] != 'E') {
    return std::unexpected(std::string(kBad));
  }
  const char algorithm = static_cast<char>((*signature)[1]);
  if (algorithm != 'd' && algorithm != 'D') return std::unexpected(std::string(kBad));
  // The id merely names a key and proves nothing; comparing it first gives a wrong key its own
  // message instead of a failed signature.
  if (!std::equal(key.key_id().begin(), key.key_id().end(), signature->begin() + 2)) {
    return std::unexpected("the update was signed with another key");
  }

  const std::uint8_t* sig = signature->data() + 10;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  int verified = -1;
  if (algorithm == 'D') {
    // The full 64 bytes are needed: a shorter BLAKE2b output is a different hash, not the start of
    // this one.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data, bytes.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(sig, digest.data(), digest.size(), key.key().data());
  } else {
    verified = crypto_sign_verify_detached(sig, data, bytes.size(), key.key().data());
  }
  if (verified != 0) {
    return std::unexpected("the update signature does not match the downloaded package");
  }

  const std::string_view comment = lines[2].substr(kTrustedPrefix.size());
  // Rebuilds the exact bytes the global signature covers: for the comment "lanternwick 0.2.0" that
  // is 64 + 17 = 81 bytes, without the "trusted comment: " prefix.
  std::vector<std::uint8_t> signed_comment(sig, sig + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                  key.key().data()) != 0) {
    return std::unexpected("the update signature's trusted comment does not verify");
  }
  return std::string(comment);
}

}  // namespace lanternwick::updater
