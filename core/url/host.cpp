/*
 * Turns the host bytes of a URL into a Host that holds its serialised text, so different spellings
 * of one IP address compare equal. parse_host picks the route: brackets go to the IPv6 parser,
 * non-special schemes to the opaque one, and the rest is percent-decoded, converted to ASCII,
 * checked for forbidden bytes and then read as IPv4 if its last label is a number. That order
 * matters, since decoding and IDNA mapping can both produce characters the later steps must see.
 */
#include "core/url/host.h"

#include <idn2.h>

#include <memory>
#include <optional>
#include <vector>

#include "core/url/percent_encode.h"

namespace lanternwick::url {
namespace {

bool is_forbidden_host_byte(unsigned char c) noexcept {
  // The length is given because the set starts with a NUL, which would otherwise end the literal
  // at once and leave the set empty.
  static constexpr std::string_view kForbidden("\0\t\n\r #/:<>?@[\\]^|", 17);
  return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

// Domains are percent-decoded before this check, so a '%' still present came from a broken escape
// or from "%25". Opaque hosts keep their escapes, so '%' is refused only here.
bool is_forbidden_domain_byte(unsigned char c) noexcept {
  return is_forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Keeps empty labels: "a..b." gives "a", "", "b", "". Even empty text gives one element, so
// callers may use back(). The views point into `text`, which must outlive them.
std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// One part of an IPv4 address: decimal, octal with a leading "0", or hex with "0x". Values past
// 2^32 are all too large for any address, so they saturate there instead of overflowing.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  // No limit in parse_ipv4 is above 2^32, so a saturated value is refused there, and sixteen times
  // this value still fits in 64 bits.
  constexpr std::uint64_t kSaturated = (std::uint64_t{1} << 32) + 1;
  for (const char ch : part) {
    const int digit = hex_value(static_cast<unsigned char>(ch));
    // hex_value also accepts digits beyond the radix, so "08" is refused here as octal.
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = std::min(value * radix + static_cast<unsigned>(digit), kSaturated);
  }
  return value;
}

// Whether the last label of a domain is a number, which makes the whole domain an IPv4 address
// (or a failure): "1.2.3.4", "0x7f.1", but not "example.com" or "1.2.3.4.com".
bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_on_dots(domain);
  // One trailing dot is ignored, so "1.2.3.4." still counts as an address.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  bool all_digits = !last.empty();
  for (const char ch : last)
    all_digits = all_digits && is_ascii_digit(static_cast<unsigned char>(ch));
  return all_digits || parse_ipv4_number(last).has_value();
}

std::expected<std::uint32_t, UrlError> parse_ipv4(std::string_view domain) {
  std::vector<std::string_view> parts = split_on_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(UrlError::kInvalidIpv4Address);
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const std::optional<std::uint64_t> number = parse_ipv4_number(part);
    if (!number) return std::unexpected(UrlError::kInvalidIpv4Address);
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected(UrlError::kInvalidIpv4Address);
  }
  // The last number fills all the bytes the others left: "127.1" is 127.0.0.1.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::unexpected(UrlError::kInvalidIpv4Address);
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

// `piece` is the index of the next 16-bit piece to write, and `compress` the index where the
// pieces after "::" begin. at() gives -1 past the end, so looking ahead needs no separate bounds
// check.
std::expected<std::array<std::uint16_t, 8>, UrlError> parse_ipv6(std::string_view input) {
  const auto fail = std::unexpected(UrlError::kInvalidIpv6Address);
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail;
    p += 2;
    // The piece stepped over stays zero, so "::" stands for at least one zero piece.
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return fail;
    if (at(p) == ':') {
      if (compress) return fail;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(p) != -1 && is_ascii_hex_digit(static_cast<unsigned char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<unsigned char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An embedded IPv4 address fills the last two pieces: "::ffff:192.0.2.1".
      if (length == 0) return fail;
      // The digits just read as hex are read again as decimal.
      p -= length;
      if (piece > 6) return fail;
      int numbers_seen = 0;
      while (at(p) != -1) {
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return fail;
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<unsigned char>(at(p)))) return fail;
        std::optional<unsigned> ipv4_piece;
        while (at(p) != -1 && is_ascii_digit(static_cast<unsigned char>(at(p)))) {
          const unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return fail;
          } else {
            *ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return fail;
          ++p;
        }
        // Two decimal numbers share a piece: 192 and then 0 give 0xC000.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end, as in "1:2:", is refused. In "1::" the second colon is still
      // unread, and the next round takes it as the compression.
      if (at(p) == -1) return fail;
    } else if (at(p) != -1) {
      return fail;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces read after "::" to the end, last one first. "1::2" arrives with piece 3 and
    // compress 2, so one swap exchanges address[2] with address[7] and leaves zeros between.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail;
  }
  return address;
}

std::expected<Host, UrlError> parse_opaque_host(std::string_view input) {
  std::string out;
  for (const char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_forbidden_host_byte(c)) return std::unexpected(UrlError::kInvalidDomainCharacter);
    // '%' is not in this set, so escapes already written are kept and not encoded twice.
    append_encoded(out, c, EncodeSet::kC0Control);
  }
  return Host::opaque(std::move(out));
}

bool needs_idna(std::string_view domain) {
  for (const char ch : domain) {
    if (static_cast<unsigned char>(ch) >= 0x80) return true;
  }
  for (const std::string_view label : split_on_dots(domain)) {
    if (label.size() >= 4 && ascii_iequals(label.substr(0, 4), "xn--")) return true;
  }
  return false;
}

struct Idn2Free {
  void operator()(char* p) const noexcept { idn2_free(p); }
};

// UTS #46 ToASCII, non-transitional. An ASCII domain without an "xn--" label comes out lower-cased
// and nothing else, so the common case never reaches libidn2.
std::expected<std::string, UrlError> domain_to_ascii(const std::string& domain) {
  if (!needs_idna(domain)) return ascii_lowercase(domain);
  // libidn2 reads a C string: a NUL byte would cut the name short, and it is forbidden anyway.
  if (domain.find('\0') != std::string::npos) {
    return std::unexpected(UrlError::kInvalidDomainCharacter);
  }
  uint8_t* raw = nullptr;
  const int rc =
      idn2_lookup_u8(reinterpret_cast<const uint8_t*>(domain.c_str()), &raw, IDN2_NONTRANSITIONAL);
  // Takes the buffer before the result code is looked at, so the error return frees it too.
  const std::unique_ptr<char, Idn2Free> owned(reinterpret_cast<char*>(raw));
  if (rc != IDN2_OK || owned == nullptr || *owned == '\0') {
    return std::unexpected(UrlError::kIdnaError);
  }
  return std::string(owned.get());
}

}  // namespace

Host Host::ipv4(std::uint32_t address) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    text += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) text.push_back('.');
  }
  return {HostKind::kIpv4, std::move(text)};
}

Host Host::ipv6(const std::array<std::uint16_t, 8>& pieces) {
  // The first longest run of two or more zero pieces is written "::".
  std::size_t best_start = 8;
  // Starting at 1 keeps a single zero piece from being compressed; best_start stays 8, which no
  // index matches, when there is no longer run.
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      // The piece before the run has already written its own colon, so one more completes the
      // "::"; only a run at the start writes both.
      text += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (pieces[i] >> shift) & 0xF;
      // Drops leading zeros but keeps the last digit: 0x0db8 gives "db8" and 0 gives "0".
      if (leading && digit == 0 && shift > 0) continue;
      leading = false;
      text.push_back(kHex[digit]);
    }
    if (i != 7) text.push_back(':');
  }
  text.push_back(']');
  return {HostKind::kIpv6, std::move(text)};
}

std::expected<Host, UrlError> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') {
      return std::unexpected(UrlError::kInvalidIpv6Address);
    }
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(address.error());
    return Host::ipv6(*address);
  }
  if (is_opaque) return parse_opaque_host(input);

  const auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return std::unexpected(ascii.error());
  // Checked after decoding, so "a%2Fb" is refused for its slash.
  for (const char ch : *ascii) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(ch))) {
      return std::unexpected(UrlError::kInvalidDomainCharacter);
    }
  }
  if (ends_in_a_number(*ascii)) {
    const auto address = parse_ipv4(*ascii);
    if (!address) return std::unexpected(address.error());
    return Host::ipv4(*address);
  }
  return Host::domain(*ascii);
}

}  // namespace lanternwick::url
