#pragma once
// minisign signatures, verified with libsodium (Ed25519; BLAKE2b-512 for prehashed signatures).
//
// The public key is given as the Base64 of a minisign public-key file: an untrusted comment line,
// then a line holding the Base64 of "Ed", the 8-byte key id and the 32-byte Ed25519 key. The
// signature is the Base64 of a .minisig file: an untrusted comment line; the Base64 of "Ed" or
// "ED", the 8-byte key id and the 64-byte signature; "trusted comment: " and the comment; the
// Base64 of the 64-byte global signature. A signature verifies when, in this order:
//   - both texts decode and have exactly that shape;
//   - the key ids match (else the package was signed with another key);
//   - the signature holds over the bytes ("Ed") or over their BLAKE2b-512 digest ("ED");
//   - the global signature holds over the 64 signature bytes followed by the trusted comment, so
//     the comment cannot be changed without the secret key.
//
// Pure; any thread (libsodium is initialised once, on first use).

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace lanternwick::updater {

class MinisignPublicKey {
 public:
  // The key of a Base64 public-key file, or why it does not read as one.
  static std::expected<MinisignPublicKey, std::string> from_base64(std::string_view text);

  const std::array<std::uint8_t, 8>& key_id() const noexcept { return key_id_; }
  const std::array<std::uint8_t, 32>& key() const noexcept { return key_; }

 private:
  MinisignPublicKey() = default;
  std::array<std::uint8_t, 8> key_id_{};
  std::array<std::uint8_t, 32> key_{};
};

// The verified trusted comment when `signature_base64` is a valid minisign signature of exactly
// `bytes` by `key`; otherwise the failure as one sentence. Only a comment returned here may be
// relied on: it is the one text of the signature file that the key vouches for.
std::expected<std::string, std::string> verify_minisign(const MinisignPublicKey& key,
                                                 std::string_view signature_base64,
                                                 std::span<const std::byte> bytes);

}  // namespace lanternwick::updater
