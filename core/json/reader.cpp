/*
 * Reads one JSON text in memory with a single cursor, pos_, that only moves forward. Callers open
 * a container, ask for the next key or element until kEnd, read or skip each value, and close the
 * container with the outcome of its body; finish() comes last. The first failure is kept in
 * failure_ and later ones are dropped, so a caller stops at the first false and still closes what
 * it opened, which gives a failure recorded without a place its index. error() then turns that
 * index into line and column. Parsed strings are views into the input or into scratch_, and the
 * next string parsed may overwrite the latter.
 */
#include "core/json/reader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/json/number_text.h"
#include "core/json/value_description.h"
#include "core/text/utf8.h"

namespace lanternwick::json {
namespace {

constexpr bool is_space(int c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Takes an int so that a result of peek_raw() can be tested directly; the digit loops rely on kEnd
// being no digit to stop at the end of input.
constexpr bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }

#if !defined(__SSE2__)
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Whether any of the eight bytes of `word` ends a plain run of string bytes: '"', '\\' or one
// below 0x20. Each test flags a word holding such a byte (the classic has-zero-byte forms, exact
// about whether one is there).
bool has_string_stop(std::uint64_t word) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  // XOR with a word of repeated quotes or backslashes turns each matching byte into zero, which is
  // what this looks for.
  const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  // Subtracting 0x20 from a byte below it borrows and sets its high bit; "& ~word" drops bytes
  // that had that bit already. A borrow can also flag the byte above a real stop, so the result
  // tells only whether there is one, not where.
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
  return (has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\')) | below_space) != 0;
}
#endif

// Gives -1 for a byte that is no hex digit; callers must test for it before using the value.
int hex_value(unsigned char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes a code point in one to four bytes: 0xE9 becomes 0xC3 0xA9. Surrogates are not refused
// here, so parse_unicode_escape() has to sort them out first.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Whether a number text whose conversion left the double range lies above it (rather than below):
// the decimal exponent of its first significant digit decides.
bool is_above_double_range(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  const std::size_t e_at = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, e_at);
  // Without a point find() gives npos, and the minimum puts the point after the last digit.
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  long magnitude = 0;
  bool found = false;
  for (std::size_t i = 0; i < mantissa.size() && !found; ++i) {
    if (mantissa[i] == '.' || mantissa[i] == '0') continue;
    found = true;
    // The power of ten of the first nonzero digit: 2 for "123.4" (point 3, i 0), -3 for "0.001"
    // (point 1, i 4).
    magnitude = i < point ? static_cast<long>(point - i) - 1 : -static_cast<long>(i - point);
  }
  long exponent = 0;
  if (e_at != std::string_view::npos) {
    std::string_view digits = text.substr(e_at + 1);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    for (char c : digits) {
      exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000L);
    }
    if (negative) exponent = -exponent;
  }
  // "1e400" gives 400 and lies above, "1e-400" gives -400 and lies below. The sign is enough
  // because only texts that already failed to fit a double get here.
  return magnitude + exponent > 0;
}

}  // namespace

std::string Expected::render() const {
  if (!is_record) return std::string(text);
  return "struct " + std::string(text);
}

// Keeps a pointer, not a copy: the input must outlive the reader and the views it hands out.
JsonReader::JsonReader(std::string_view input) noexcept
    : data_(input.data()), size_(input.size()) {}

JsonReadError JsonReader::error() const {
  JsonReadError error;
  if (!failure_) return error;
  error.message = failure_->message;
  // A failure still waiting for its place is reported at the current position.
  const std::size_t index = std::min(failure_->index.value_or(pos_), size_);
  const std::string_view before(data_, index);
  const std::size_t last_newline = before.rfind('\n');
  const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  error.line = 1 + static_cast<std::size_t>(std::count(data_, data_ + line_start, '\n'));
  error.column = index - line_start;
  return error;
}

// ---------------------------------------------------------------------------------------------
// Positions and errors.

int JsonReader::peek() noexcept {
  while (pos_ < size_ && is_space(static_cast<unsigned char>(data_[pos_]))) ++pos_;
  return peek_raw();
}

// Looks at the current byte without passing white space, as needed inside numbers. The cast keeps
// bytes above 0x7F from turning negative.
int JsonReader::peek_raw() const noexcept {
  return pos_ < size_ ? static_cast<unsigned char>(data_[pos_]) : kEnd;
}

// The first failure wins, since later ones are mostly its consequences. The result is false in
// every case, so that callers can fail and return in one statement.
bool JsonReader::fail_at(std::size_t index, std::string message) {
  if (!failure_) failure_ = Failure{std::move(message), index};
  return false;
}

bool JsonReader::fail_error(std::string message) { return fail_at(pos_, std::move(message)); }

// For a byte that was looked at but not taken: it is counted as read, which puts the error on it.
// At the end of input the index stays at the size.
bool JsonReader::fail_peek_error(std::string message) {
  return fail_at(std::min(size_, pos_ + 1), std::move(message));
}

bool JsonReader::fail_eof_value() { return fail_peek_error("EOF while parsing a value"); }

// Records the message without an index. place_pending() fills it in when the enclosing container
// closes, or finish() when there is none.
void JsonReader::fail_here(std::string message) {
  if (!failure_) failure_ = Failure{std::move(message), std::nullopt};
}

// Unlike fail_here(), fixes the place at once, right after the bytes read so far.
void JsonReader::fail_value(std::string message) { fail_at(pos_, std::move(message)); }

// Expects white space to be passed already, since it uses peek_raw(). A malformed value gives its
// own syntax error instead of the type mismatch.
bool JsonReader::fail_invalid_type(Expected expected) {
  // The value found is read whole so that the message can show it; containers are named only.
  std::string found;
  switch (const int c = peek_raw()) {
    case 'n':
      bump();
      if (!parse_ident("ull")) return false;
      found = "null";
      break;
    case 't':
      bump();
      if (!parse_ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      bump();
      if (!parse_ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '"': {
      bump();
      std::string_view text;
      if (!parse_string(text)) return false;
      // With hide_strings_ set, the content of the text stays out of the message.
      found = hide_strings_ ? "a string" : describe_string(text);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default: {
      if (c != '-' && !is_digit(c)) return fail_peek_error("expected value");
      const std::size_t start = pos_;
      if (c == '-') bump();
      JsonNumber number;
      if (!parse_number(c == '-', start, number)) return false;
      found = describe_number(number);
      break;
    }
  }
  // A scalar has been read by now, so the error lies behind it: in {"a":12} with a string
  // expected, at column 7. For a container the bracket has not been taken and the error lies
  // before it.
  return fail_error("invalid type: " + found + ", expected " + expected.render());
}

// Called before the bracket is taken, so that a limit error lands on the bracket. Its counterpart
// leave() runs in close_object() and close_array(), which must therefore be called once for each
// container opened.
bool JsonReader::enter() {
  if (++depth_ >= kMaxDepth) return fail_peek_error("recursion limit exceeded");
  return true;
}

// Only the innermost container sets the index; the outer ones, closing after it, find it set and
// return. In "[1 , 2]" with a failure pending after the 1, the comma and the space are passed and
// the index becomes 5.
void JsonReader::place_pending(char close) {
  if (!failure_ || failure_->index) return;
  // A container's own error is placed where the container stops reading: past white space, and
  // past its closing bracket (an array also steps over a comma) when that comes next.
  const int c = peek();
  if (c == close) {
    bump();
  } else if (close == ']' && c == ',') {
    bump();
    peek();
  }
  failure_->index = pos_;
}

// ---------------------------------------------------------------------------------------------
// Literals, strings and numbers.

bool JsonReader::parse_ident(std::string_view rest) {
  // The caller has taken the first letter. What follows the word is not checked here: "nullx"
  // passes, and the x fails at whatever is read next.
  for (char expected : rest) {
    if (pos_ == size_) return fail_error("EOF while parsing a value");
    if (data_[pos_++] != expected) return fail_error("expected ident");
  }
  return true;
}

// Moves pos_ to the first quote, backslash or control character, or to the end of input, and tells
// whether a byte above 0x7F was passed. The caller decides what the stop means.
bool JsonReader::skip_plain_string_bytes() {
  // Signed URLs and digests run to hundreds of plain bytes: a block at a time until one holds a
  // quote, a backslash or a control character, with the high bits of the bytes passed kept.
  unsigned high = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  while (size_ - pos_ >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data_ + pos_));
    // SSE2 has no unsigned byte comparison: the minimum of a byte and 0x1F equals the byte exactly
    // when it is at most 0x1F.
    const __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(block, last_control), block);
    const __m128i stops = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)), controls);
    const auto highs = static_cast<unsigned>(_mm_movemask_epi8(block));
    const auto stop = static_cast<unsigned>(_mm_movemask_epi8(stops));
    if (stop != 0) {
      // stop & -stop keeps the lowest set bit, and one less sets all bits under it: 0b101000 gives
      // 0b1000, then 0b0111, the three bytes passed.
      const unsigned before = (stop & (0u - stop)) - 1;  // the bytes before the first stop
      pos_ += static_cast<std::size_t>(std::countr_zero(stop));
      // Bits from the stop onwards belong to text not read yet and must not count.
      return (high | (highs & before)) != 0;
    }
    high |= highs;
    pos_ += 16;
  }
#else
  for (std::uint64_t word; size_ - pos_ >= 8; pos_ += 8) {
    // Copied because the position need not be aligned for a 64-bit load.
    std::memcpy(&word, data_ + pos_, sizeof(word));
    // The word is left unread; the byte loop below finds the exact stop in it.
    if (has_string_stop(word)) break;
    high |= (word & kHighs) != 0 ? 1u : 0u;
  }
#endif
  while (pos_ < size_) {
    const auto c = static_cast<unsigned char>(data_[pos_]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    high |= c & 0x80u;
    ++pos_;
  }
  return high != 0;
}

// Starts behind the opening quote and takes the closing one. Without escapes `out` points into the
// input and nothing is copied; with one, the text is put together in scratch_ and `out` points
// there, valid until the next call.
bool JsonReader::parse_string(std::string_view& out) {
  scratch_.clear();
  bool copied = false;
  bool high = false;  // a byte above 0x7F passed
  std::size_t start = pos_;
  for (;;) {
    // The call must stand on the left of ||, or it would be skipped once `high` is true and the
    // cursor would not move.
    high = skip_plain_string_bytes() || high;
    if (pos_ == size_) return fail_error("EOF while parsing a string");
    const char c = data_[pos_];
    if (c == '"') {
      if (copied) {
        scratch_.append(data_ + start, pos_ - start);
        out = scratch_;
      } else {
        out = std::string_view(data_ + start, pos_ - start);
      }
      ++pos_;
      // Bytes that are all ASCII are valid UTF-8 as they stand: most texts need no second look.
      if ((copied || high) && !text::is_valid_utf8(out)) {
        return fail_error("invalid unicode code point");
      }
      return true;
    }
    if (c == '\\') {
      // Saves the plain run before the escape; parse_escape() appends the decoded character and a
      // new run starts behind it. For a\tb that means "a", then the tab, then "b" at the closing
      // quote.
      scratch_.append(data_ + start, pos_ - start);
      copied = true;
      ++pos_;
      if (!parse_escape()) return false;
      start = pos_;
      continue;
    }
    // Taken first so that the error lies on the control character.
    ++pos_;
    return fail_error("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

bool JsonReader::parse_escape() {
  if (pos_ == size_) return fail_error("EOF while parsing a string");
  switch (data_[pos_++]) {
    case '"':
      scratch_.push_back('"');
      return true;
    case '\\':
      scratch_.push_back('\\');
      return true;
    case '/':
      scratch_.push_back('/');
      return true;
    case 'b':
      scratch_.push_back('\b');
      return true;
    case 'f':
      scratch_.push_back('\f');
      return true;
    case 'n':
      scratch_.push_back('\n');
      return true;
    case 'r':
      scratch_.push_back('\r');
      return true;
    case 't':
      scratch_.push_back('\t');
      return true;
    case 'u':
      return parse_unicode_escape();
    default:
      return fail_error("invalid escape");
  }
}

bool JsonReader::decode_hex_escape(std::uint16_t& out) {
  if (size_ - pos_ < 4) {
    // With fewer than four bytes left the text ends inside the escape, whatever those bytes are,
    // so the error goes to the end of input.
    pos_ = size_;
    return fail_error("EOF while parsing a string");
  }
  int value = 0;
  bool valid = true;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_value(static_cast<unsigned char>(data_[pos_ + i]));
    valid = valid && digit >= 0;
    // A bad digit counts as 0 only to keep the sum defined; `valid` already marks the escape as
    // refused.
    value = value * 16 + std::max(digit, 0);
  }
  // All four bytes are taken before a bad digit is reported, so the error lies behind the group
  // whichever digit was wrong.
  pos_ += 4;
  if (!valid) return fail_error("invalid escape");
  out = static_cast<std::uint16_t>(value);
  return true;
}

bool JsonReader::parse_unicode_escape() {
  std::uint16_t first;
  if (!decode_hex_escape(first)) return false;
  // A trailing surrogate cannot come first; it gets the same message as a leading one with a wrong
  // partner.
  if (first >= 0xDC00 && first <= 0xDFFF) {
    return fail_error("lone leading surrogate in hex escape");
  }
  if (first < 0xD800 || first > 0xDBFF) {
    append_utf8(scratch_, first);
    return true;
  }
  // A leading surrogate must be followed at once by the escape of a trailing one.
  for (char expected : {'\\', 'u'}) {
    if (pos_ == size_) return fail_error("EOF while parsing a string");
    if (data_[pos_++] != expected) return fail_error("unexpected end of hex escape");
  }
  std::uint16_t second;
  if (!decode_hex_escape(second)) return false;
  if (second < 0xDC00 || second > 0xDFFF) {
    return fail_error("lone leading surrogate in hex escape");
  }
  append_utf8(scratch_, 0x10000 + ((static_cast<std::uint32_t>(first) - 0xD800) << 10) +
                            (static_cast<std::uint32_t>(second) - 0xDC00));
  return true;
}

// Applies the grammar of parse_string() from behind the opening quote but decodes nothing and
// leaves scratch_ alone, so a key view taken before stays valid.
bool JsonReader::skip_string() {
  for (;;) {
    static_cast<void>(skip_plain_string_bytes());  // a skipped text's UTF-8 is not checked
    if (pos_ == size_) return fail_error("EOF while parsing a string");
    const char c = data_[pos_++];
    if (c == '"') return true;
    if (c == '\\') {
      if (!skip_escape()) return false;
      continue;
    }
    return fail_error("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

bool JsonReader::skip_escape() {
  if (pos_ == size_) return fail_error("EOF while parsing a string");
  switch (data_[pos_++]) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return true;
    case 'u': {
      // Whether the code point is valid matters only for strings that are kept.
      std::uint16_t ignored;
      return decode_hex_escape(ignored);
    }
    default:
      return fail_error("invalid escape");
  }
}

bool JsonReader::parse_number(bool negative, std::size_t start, JsonNumber& out) {
  // `pos_` is at the first digit (past the minus sign); `start` is where the number's text begins.
  if (pos_ == size_) return fail_error("EOF while parsing a value");
  const std::size_t digits_start = pos_;
  const char lead = data_[pos_++];
  if (lead == '0') {
    // A zero may not be followed by another digit, so "01" fails on the 1.
    if (is_digit(peek_raw())) return fail_peek_error("invalid number");
  } else if (lead >= '1' && lead <= '9') {
    while (is_digit(peek_raw())) ++pos_;
  } else {
    return fail_error("invalid number");
  }
  const std::size_t digits_end = pos_;
  bool is_float = false;
  if (peek_raw() == '.') {
    ++pos_;
    if (!is_digit(peek_raw())) {
      // "1." at the end of input is a text cut short; "1.x" is a wrong one.
      return fail_peek_error(pos_ < size_ ? "invalid number" : "EOF while parsing a value");
    }
    while (is_digit(peek_raw())) ++pos_;
    is_float = true;
  }
  if (peek_raw() == 'e' || peek_raw() == 'E') {
    ++pos_;
    if (peek_raw() == '+' || peek_raw() == '-') ++pos_;
    if (pos_ == size_) return fail_error("EOF while parsing a value");
    if (!is_digit(data_[pos_++])) return fail_error("invalid number");
    while (is_digit(peek_raw())) ++pos_;
    is_float = true;
  }

  if (!is_float) {
    std::uint64_t value = 0;
    // Reads the digits without the sign. A value beyond 64 bits, such as 18446744073709551616,
    // gives an error code here and goes on to the conversion to double below.
    const auto [end, ec] = std::from_chars(data_ + digits_start, data_ + digits_end, value);
    if (ec == std::errc() && end == data_ + digits_end) {
      constexpr std::uint64_t kSignedMagnitude = std::uint64_t{1} << 63;
      if (!negative) {
        out = value;
        return true;
      }
      if (value != 0 && value <= kSignedMagnitude) {
        // The magnitude 2^63 does not fit a signed 64-bit integer, so it cannot be converted and
        // negated like the smaller ones.
        out = value == kSignedMagnitude ? std::numeric_limits<std::int64_t>::min()
                                        : -static_cast<std::int64_t>(value);
        return true;
      }
      // "-0" and negative integers beyond 64 bits are doubles.
    }
  }

  const std::string_view text(data_ + start, pos_ - start);
  double value = 0;
  // Converts the whole text again from `start`, this time with its minus sign.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars gives this code for values too large and too small alike. 1e400 is an error, while
  // 1e-400 becomes zero with its sign kept.
  if (ec == std::errc::result_out_of_range) {
    if (is_above_double_range(text)) return fail_error("number out of range");
    value = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || end != text.data() + text.size()) {
    return fail_error("invalid number");
  }
  out = value;
  return true;
}

bool JsonReader::skip_number() {
  // Grammar only: a skipped number is never converted, so no value is out of range here.
  const int lead = pos_ < size_ ? static_cast<unsigned char>(data_[pos_++]) : 0;
  // The caller has taken any minus sign. At the end of input `lead` is 0, which matches neither
  // case and ends in "invalid number".
  if (lead == '0') {
    if (is_digit(peek_raw())) return fail_peek_error("invalid number");
  } else if (lead >= '1' && lead <= '9') {
    while (is_digit(peek_raw())) ++pos_;
  } else {
    return fail_error("invalid number");
  }
  if (peek_raw() == '.') {
    ++pos_;
    if (!is_digit(peek_raw())) return fail_peek_error("invalid number");
    while (is_digit(peek_raw())) ++pos_;
  }
  if (peek_raw() == 'e' || peek_raw() == 'E') {
    ++pos_;
    if (peek_raw() == '+' || peek_raw() == '-') ++pos_;
    const int first = pos_ < size_ ? static_cast<unsigned char>(data_[pos_++]) : 0;
    if (!is_digit(first)) return fail_error("invalid number");
    while (is_digit(peek_raw())) ++pos_;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Value forms.

bool JsonReader::read_text(std::string& out) {
  const int c = peek();
  if (c == kEnd) return fail_eof_value();
  if (c != '"') return fail_invalid_type({"a string"});
  bump();
  std::string_view text;
  if (!parse_string(text)) return false;
  // Copied because the view may point into scratch_, which the next string overwrites.
  out.assign(text);
  return true;
}

bool JsonReader::read_flag(bool& out) {
  switch (peek()) {
    case kEnd:
      return fail_eof_value();
    case 't':
      bump();
      // Set before the rest of the word is checked, so after a failure `out` may have changed.
      out = true;
      return parse_ident("rue");
    case 'f':
      bump();
      out = false;
      return parse_ident("alse");
    default:
      return fail_invalid_type({"a boolean"});
  }
}

// Accepts whole numbers from 0 to `max`. With a maximum of 255, 256 and -1 are an "invalid value",
// whereas 1.0 is an "invalid type" because it was read as a double, as are -0 and integers beyond
// 64 bits. `out` is written only on success.
bool JsonReader::read_count(std::uint64_t max, std::string_view expected, std::uint64_t& out) {
  const int c = peek();
  if (c == kEnd) return fail_eof_value();
  if (c != '-' && !is_digit(c)) return fail_invalid_type({expected});
  const std::size_t start = pos_;
  if (c == '-') bump();
  JsonNumber number;
  if (!parse_number(c == '-', start, number)) return false;
  if (const auto* value = std::get_if<std::uint64_t>(&number)) {
    if (*value <= max) {
      out = *value;
      return true;
    }
    return fail_error("invalid value: " + describe_number(number) + ", expected " +
                      std::string(expected));
  }
  if (std::holds_alternative<std::int64_t>(number)) {
    return fail_error("invalid value: " + describe_number(number) + ", expected " +
                      std::string(expected));
  }
  return fail_error("invalid type: " + describe_number(number) + ", expected " +
                    std::string(expected));
}

// Judges by the first byte alone and takes only white space, so the value can still be read
// afterwards; a misspelt word such as "tru" counts as a boolean until then.
JsonReader::Kind JsonReader::peek_kind() {
  switch (const int c = peek()) {
    case kEnd:
      return Kind::kEnd;
    case 'n':
      return Kind::kNull;
    case 't':
    case 'f':
      return Kind::kBoolean;
    case '"':
      return Kind::kString;
    case '[':
      return Kind::kArray;
    case '{':
      return Kind::kObject;
    default:
      return c == '-' || is_digit(c) ? Kind::kNumber : Kind::kInvalid;
  }
}

// kValue means that nothing but white space was taken and the caller has a value to read; kFailed
// means that a word beginning with n was not null.
JsonReader::Null JsonReader::take_null() {
  if (peek() != 'n') return Null::kValue;
  bump();
  return parse_ident("ull") ? Null::kNull : Null::kFailed;
}

bool JsonReader::read_string_or_number(StringOrNumber& out) {
  // The value is taken whole before its form is decided; only a text or a number has one.
  switch (const int c = peek()) {
    case kEnd:
      return fail_eof_value();
    case 'n':
      bump();
      if (!parse_ident("ull")) return false;
      break;
    case 't':
      bump();
      if (!parse_ident("rue")) return false;
      break;
    case 'f':
      bump();
      if (!parse_ident("alse")) return false;
      break;
    case '"': {
      bump();
      std::string_view text;
      if (!parse_string(text)) return false;
      out.value = std::string(text);
      return true;
    }
    case '[':
    case '{':
      // The container is read under the same depth and UTF-8 rules as a kept one, only without
      // building a tree.
      if (!parse_any(nullptr)) return false;
      break;
    default: {
      if (c != '-' && !is_digit(c)) return fail_peek_error("expected value");
      const std::size_t start = pos_;
      if (c == '-') bump();
      JsonNumber number;
      if (!parse_number(c == '-', start, number)) return false;
      std::visit([&](auto value) { out.value = value; }, number);
      return true;
    }
  }
  // The value itself was well formed, so the place is left open for the enclosing container to
  // fill in.
  fail_here(kNoStringOrNumberVariant);
  return false;
}

bool JsonReader::read_any(nlohmann::json* out) { return parse_any(out); }

bool JsonReader::parse_any(nlohmann::json* out) {
  // Recursion is bounded by the depth limit (127 levels).
  switch (const int c = peek()) {
    case kEnd:
      return fail_eof_value();
    case 'n':
      bump();
      if (!parse_ident("ull")) return false;
      if (out) *out = nullptr;
      return true;
    case 't':
      bump();
      if (!parse_ident("rue")) return false;
      if (out) *out = true;
      return true;
    case 'f':
      bump();
      if (!parse_ident("alse")) return false;
      if (out) *out = false;
      return true;
    case '"': {
      bump();
      std::string_view text;
      if (!parse_string(text)) return false;
      if (out) *out = std::string(text);
      return true;
    }
    case '[': {
      if (!enter()) return false;
      bump();
      nlohmann::json array = nlohmann::json::array();
      bool first = true;
      bool ok = true;
      for (;;) {
        const Step step = next_element(first);
        if (step == Step::kEnd) break;
        nlohmann::json element;
        // A null `out` is handed down, so nested values are checked but not stored.
        if (step == Step::kFailed || !parse_any(out ? &element : nullptr)) {
          ok = false;
          break;
        }
        if (out) array.push_back(std::move(element));
      }
      // Called after a failure too, because closing gives back the depth level and places a
      // pending error. `out` is written only once the closing bracket has been read.
      if (!close_array(ok)) return false;
      if (out) *out = std::move(array);
      return true;
    }
    case '{': {
      if (!enter()) return false;
      bump();
      nlohmann::json object = nlohmann::json::object();
      bool first = true;
      bool ok = true;
      std::string_view key_view;
      for (;;) {
        const Step step = next_key(first, key_view);
        if (step == Step::kEnd) break;
        if (step == Step::kFailed) {
          ok = false;
          break;
        }
        // Copied before the value is read: the view may point into scratch_, which a string inside
        // the value would overwrite.
        std::string key(key_view);
        nlohmann::json value;
        if (!read_colon() || !parse_any(out ? &value : nullptr)) {
          ok = false;
          break;
        }
        // A repeated key keeps its last value.
        if (out) object[std::move(key)] = std::move(value);
      }
      if (!close_object(ok)) return false;
      if (out) *out = std::move(object);
      return true;
    }
    default: {
      if (c != '-' && !is_digit(c)) return fail_peek_error("expected value");
      const std::size_t start = pos_;
      if (c == '-') bump();
      JsonNumber number;
      if (!parse_number(c == '-', start, number)) return false;
      if (out) std::visit([&](auto value) { *out = value; }, number);
      return true;
    }
  }
}

bool JsonReader::skip_value() {
  // Iterative: a skipped value may nest to any depth. `open` holds one entry per open container
  // (true for an object).
  std::vector<bool> open;
  for (;;) {
    bool opened = false;
    switch (const int c = peek()) {
      case kEnd:
        return fail_eof_value();
      case 'n':
        bump();
        if (!parse_ident("ull")) return false;
        break;
      case 't':
        bump();
        if (!parse_ident("rue")) return false;
        break;
      case 'f':
        bump();
        if (!parse_ident("alse")) return false;
        break;
      case '"':
        bump();
        if (!skip_string()) return false;
        break;
      case '[':
      case '{':
        bump();
        open.push_back(c == '{');
        opened = true;
        break;
      default:
        if (c == '-') {
          bump();
        } else if (!is_digit(c)) {
          return fail_peek_error("expected value");
        }
        if (!skip_number()) return false;
        break;
    }
    // A scalar outside any container is the whole value.
    if (open.empty()) return true;

    // After a value (or an opening bracket): a comma, or closing brackets.
    bool accept_comma = !opened;
    for (;;) {
      // `open` is not empty here: the check above and the one after pop_back() both return when it
      // is.
      const bool in_object = open.back();
      const int c = peek();
      if (c == kEnd) {
        return fail_peek_error(in_object ? "EOF while parsing an object"
                                         : "EOF while parsing a list");
      }
      if (c == ',' && accept_comma) {
        bump();
        // Back to the outer loop for the next value. A closing bracket right after the comma is
        // not accepted there: "[1,]" ends in "expected value".
        break;
      }
      if (c == (in_object ? '}' : ']')) {
        bump();
        open.pop_back();
        if (open.empty()) return true;
        // The container just closed is itself a value of the one around it, so a comma or another
        // closing bracket may follow. In {"a":[1]} the ] and the } are both taken by this loop.
        accept_comma = true;
        continue;
      }
      if (accept_comma) {
        return fail_peek_error(in_object ? "expected `,` or `}`" : "expected `,` or `]`");
      }
      // Reached only right after an opening bracket: what comes next is the first element or key.
      break;
    }

    // Key and colon are taken here, so the outer loop begins at a value in objects and arrays
    // alike.
    if (open.back()) {
      const int c = peek();
      if (c == kEnd) return fail_peek_error("EOF while parsing an object");
      if (c != '"') return fail_peek_error("key must be a string");
      bump();
      if (!skip_string()) return false;
      if (!read_colon()) return false;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Containers.

JsonReader::Open JsonReader::open_record(Expected expected) {
  // A record may come as an object or as an array. The result tells the caller whether to go on
  // with next_key() and close_object() or with next_element() and close_array().
  switch (peek()) {
    case kEnd:
      fail_eof_value();
      return Open::kFailed;
    case '{':
      if (!enter()) return Open::kFailed;
      bump();
      return Open::kObject;
    case '[':
      if (!enter()) return Open::kFailed;
      bump();
      return Open::kArray;
    default:
      fail_invalid_type(expected);
      return Open::kFailed;
  }
}

// After success the cursor is behind the bracket and the caller owes a close_array(); after a
// failure no container is open.
bool JsonReader::open_list(Expected expected) {
  const int c = peek();
  if (c == kEnd) return fail_eof_value();
  if (c != '[') return fail_invalid_type(expected);
  if (!enter()) return false;
  bump();
  return true;
}

// Takes the comma between elements and leaves the cursor at the element, which the caller must
// read before asking again. The closing bracket stays for close_array(). `first` has to start as
// true; it allows one element without a comma before it.
JsonReader::Step JsonReader::next_element(bool& first) {
  const int c = peek();
  if (c == kEnd) {
    fail_peek_error("EOF while parsing a list");
    return Step::kFailed;
  }
  if (c == ']') return Step::kEnd;
  if (first) {
    first = false;
    return Step::kItem;
  }
  if (c != ',') {
    fail_peek_error("expected `,` or `]`");
    return Step::kFailed;
  }
  bump();
  const int next = peek();
  if (next == ']') {
    fail_peek_error("trailing comma");
    return Step::kFailed;
  }
  if (next == kEnd) {
    fail_eof_value();
    return Step::kFailed;
  }
  return Step::kItem;
}

// Like next_element(), but also takes the key; read_colon() must follow, then the value. The key
// view lasts until the next string is parsed, so a caller that needs it longer copies it.
JsonReader::Step JsonReader::next_key(bool& first, std::string_view& key) {
  int c = peek();
  if (c == '}') return Step::kEnd;
  // A comma before the first key is not taken: "{," goes on to the checks below and fails with
  // "key must be a string".
  if (c == ',' && !first) {
    bump();
    c = peek();
  } else if (c == kEnd) {
    fail_peek_error("EOF while parsing an object");
    return Step::kFailed;
  } else if (first) {
    first = false;
  } else {
    fail_peek_error("expected `,` or `}`");
    return Step::kFailed;
  }
  if (c == '"') {
    bump();
    return parse_string(key) ? Step::kItem : Step::kFailed;
  }
  if (c == '}') {
    fail_peek_error("trailing comma");
  } else if (c == kEnd) {
    fail_eof_value();
  } else {
    fail_peek_error("key must be a string");
  }
  return Step::kFailed;
}

bool JsonReader::read_colon() {
  const int c = peek();
  if (c == ':') {
    bump();
    return true;
  }
  if (c == kEnd) return fail_peek_error("EOF while parsing an object");
  return fail_peek_error("expected `:`");
}

// Pass false when reading the body failed: the error recorded then stays and only gets its place
// if it lacks one. With true, the brace must come next; the other cases arise when the caller
// stopped before next_key() gave kEnd.
bool JsonReader::close_object(bool body_ok) {
  leave();
  if (!body_ok) {
    place_pending('}');
    return false;
  }
  switch (peek()) {
    case '}':
      bump();
      return true;
    case ',':
      return fail_peek_error("trailing comma");
    case kEnd:
      return fail_peek_error("EOF while parsing an object");
    default:
      return fail_peek_error("trailing characters");
  }
}

bool JsonReader::close_array(bool body_ok) {
  leave();
  if (!body_ok) {
    place_pending(']');
    return false;
  }
  switch (peek()) {
    case ']':
      bump();
      return true;
    case ',':
      bump();
      // A caller that reads a fixed number of elements may stop early: two taken from [1,2,3]
      // leave ",3", reported as trailing characters, while [1,2,] is a trailing comma.
      return fail_peek_error(peek() == ']' ? "trailing comma" : "trailing characters");
    case kEnd:
      return fail_peek_error("EOF while parsing a list");
    default:
      return fail_peek_error("trailing characters");
  }
}

// To be called once the value has been read or has failed. It places a failure that no container
// has placed, and otherwise allows only white space up to the end of input.
bool JsonReader::finish() {
  if (failure_) {
    if (!failure_->index) failure_->index = pos_;
    return false;
  }
  if (peek() != kEnd) return fail_peek_error("trailing characters");
  return true;
}

}  // namespace lanternwick::json
