#pragma once
// Sha256Digest: a streaming SHA-256 (FIPS 180-4) over OpenSSL's EVP interface, which uses the
// processor's SHA instructions where it has them. Feed bytes with update(), then take the digest
// once with finish() as 64 lower-case hexadecimal characters. One owner at a time; a moved-from
// digest may only be assigned or destroyed.

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "core/error/error.h"

namespace lanternwick::transfer {

class Sha256Digest {
 public:
  Sha256Digest();
  ~Sha256Digest();
  Sha256Digest(Sha256Digest&&) noexcept;
  Sha256Digest& operator=(Sha256Digest&&) noexcept;

  void update(std::span<const std::byte> bytes);
  // The digest of everything fed so far; the object is spent afterwards. Fails (unknown) only when
  // the crypto library cannot give a SHA-256.
  Result<std::string> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lanternwick::transfer
