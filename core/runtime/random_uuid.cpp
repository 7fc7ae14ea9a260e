#include "core/runtime/random_uuid.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace lanternwick {
namespace {

// getrandom only fails without a kernel source or on a signal; std::random_device reads the same
// source another way, so an id is never left unrandom.
void fill_random(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      std::random_device device;
      for (std::size_t i = filled; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(device());
      }
      return;
    }
  }
}

constexpr std::size_t kIdBytes = 16;

// The canonical text of the id made of the 16 random bytes at `bytes`.
std::string uuid_text(std::span<std::uint8_t, kIdBytes> bytes) {
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  // Written in place: a batch makes thousands, and appending a character at a time costs several
  // times the writing.
  std::string text(36, '-');
  std::size_t at = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) ++at;  // past a '-'
    text[at++] = kHex[bytes[i] >> 4];
    text[at++] = kHex[bytes[i] & 0x0f];
  }
  return text;
}

}  // namespace

std::string random_uuid_v4() {
  std::array<std::uint8_t, kIdBytes> bytes{};
  fill_random(bytes);
  return uuid_text(bytes);
}

std::vector<std::string> random_uuids_v4(std::size_t count) {
  std::vector<std::uint8_t> bytes(count * kIdBytes);
  fill_random(bytes);
  std::vector<std::string> ids;
  ids.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    ids.push_back(uuid_text(std::span<std::uint8_t, kIdBytes>(bytes.data() + i * kIdBytes, kIdBytes)));
  }
  return ids;
}

}  // namespace lanternwick
