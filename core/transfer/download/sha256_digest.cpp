/*
 * Keeps one OpenSSL digest context and a single health flag. Construction sets the flag, update()
 * keeps it only while OpenSSL accepts the bytes, and finish() clears it. Neither the constructor
 * nor update() reports a failure, so an earlier one first surfaces as the error from finish().
 */
#include "core/transfer/download/sha256_digest.h"

#include <openssl/evp.h>

#include <array>

namespace lanternwick::transfer {

struct Sha256Digest::State {
  struct Free {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx{EVP_MD_CTX_new()};
  bool ok = false;
};

Sha256Digest::Sha256Digest() : state_(std::make_unique<State>()) {
  state_->ok = state_->ctx && EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr) == 1;
}

Sha256Digest::~Sha256Digest() = default;
Sha256Digest::Sha256Digest(Sha256Digest&&) noexcept = default;
Sha256Digest& Sha256Digest::operator=(Sha256Digest&&) noexcept = default;

void Sha256Digest::update(std::span<const std::byte> bytes) {
  if (!state_->ok || bytes.empty()) return;
  state_->ok = EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size()) == 1;
}

Result<std::string> Sha256Digest::finish() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (!state_->ok || EVP_DigestFinal_ex(state_->ctx.get(), digest.data(), &length) != 1) {
    state_->ok = false;
    return fail(CoreError::unknown("sha256 digest unavailable"));
  }
  // The context is now finalised; clearing the flag makes a later update() do nothing and a second
  // finish() answer the error.
  state_->ok = false;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first: the byte 0x3a gives '3', then 'a'.
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0x0f];
  }
  return text;
}

}  // namespace lanternwick::transfer
