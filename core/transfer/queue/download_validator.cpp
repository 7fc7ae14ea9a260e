/*
 * Chooses a value that identifies a downloaded object and keeps it in a small file beside the
 * partial one. validator_from_headers picks the value from the reply's headers,
 * keep_download_validator stores it as one line, and load_download_validator reads it back under
 * the same character and length rules. The three file functions find the record through
 * download_validator_path, so they must be given the same part path. Any doubt, from an odd header
 * to an incomplete record, ends as no validator instead of an error.
 */
#include "core/transfer/queue/download_validator.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <iterator>
#include <cstddef>
#include <span>
#include <string_view>

namespace lanternwick::transfer {
namespace {

// Longer than any ETag or HTTP date a server sends; a longer record is not one of ours.
constexpr std::size_t kMaxValidator = 1024;

// One header value that can go back in a request as it is: visible ASCII and spaces, no line
// breaks, trimmed, not empty.
std::optional<std::string> usable(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty() || value.size() > kMaxValidator) return std::nullopt;
  for (const char c : value) {
    // Bytes above 0x7f are refused whether char is signed or not: they compare below 0x20 in one
    // case and above 0x7e in the other.
    if (c < 0x20 || c > 0x7e) return std::nullopt;
  }
  return std::string(value);
}

// An IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"); none for any other text, the obsolete date
// forms included (a date that cannot be read cannot be shown to be strong).
std::optional<std::chrono::sys_seconds> parse_imf_fixdate(std::string_view text) {
  static constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The length is tested first, so the fixed offsets here and below stay inside the text: day at
  // 5, month at 8, year at 12, hour at 17, minute at 20, second at 23.
  if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
    return std::nullopt;
  }
  if (std::find(std::begin(kDays), std::end(kDays), text.substr(0, 3)) == std::end(kDays)) {
    return std::nullopt;
  }
  const auto month = std::find(std::begin(kMonths), std::end(kMonths), text.substr(8, 3));
  if (month == std::end(kMonths)) return std::nullopt;
  auto number = [&](std::size_t at, std::size_t length) -> std::optional<int> {
    int value = 0;
    for (const char c : text.substr(at, length)) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    return value;
  };
  const auto day = number(5, 2), year = number(12, 4), hour = number(17, 2),
             minute = number(20, 2), second = number(23, 2);
  // Second 60 is allowed for a leap second and rolls over in the sum below, so 23:59:60 becomes
  // 00:00:00 of the next day.
  if (!day || !year || !hour || !minute || !second || *hour > 23 || *minute > 59 ||
      *second > 60) {
    return std::nullopt;
  }
  const std::chrono::year_month_day ymd{
      std::chrono::year(*year),
      std::chrono::month(static_cast<unsigned>(month - std::begin(kMonths) + 1)),
      std::chrono::day(static_cast<unsigned>(*day))};
  // Refuses days the month does not have, such as 31 Apr or 29 Feb 2023.
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days(ymd) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
         std::chrono::seconds(*second);
}

}  // namespace

std::filesystem::path download_validator_path(const std::filesystem::path& part_path) {
  auto path = part_path;
  // Appends to the file name instead of adding a path component: "a.part" gives
  // "a.part.validator".
  path += ".validator";
  return path;
}

std::optional<std::string> response_validator(const api::Response& response) {
  return validator_from_headers(response.header("etag"), response.header("last-modified"),
                                response.header("date"));
}

std::optional<std::string> validator_from_headers(std::optional<std::string_view> etag,
                                                  std::optional<std::string_view> last_modified,
                                                  std::optional<std::string_view> date) {
  if (etag) {
    // A weak tag such as W/"abc" fails on its first character. The length test keeps a lone quote
    // from counting as both the opening and the closing one.
    if (auto value = usable(*etag); value && value->size() >= 2 && value->front() == '"' &&
                                    value->back() == '"') {
      return value;
    }
    return std::nullopt;
  }
  if (!last_modified || !date) return std::nullopt;
  auto value = usable(*last_modified);
  if (!value) return std::nullopt;
  const auto modified = parse_imf_fixdate(*value);
  const auto sent = parse_imf_fixdate(std::string_view(*date));
  // HTTP dates have whole seconds, so an object could change again within the second it was
  // stamped. Modified at 08:49:37, a reply dated 08:49:37 or earlier is refused and one dated
  // 08:49:38 passes.
  if (!modified || !sent || *sent - *modified < std::chrono::seconds(1)) return std::nullopt;
  return value;
}

void keep_download_validator(const std::filesystem::path& part_path,
                             const std::optional<std::string>& validator, fs::FileOps& ops) {
  const auto path = download_validator_path(part_path);
  // An older record must not outlive its object, or a later resume would be checked against the
  // wrong one.
  if (!validator) {
    (void)ops.unlink(path);
    return;
  }
  auto file = fs::open_file(ops, path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
  if (!file) return;
  // The newline is written last and marks the record as complete; load_download_validator refuses
  // a text without it.
  const std::string line = *validator + "\n";
  if (!file->write_all(std::as_bytes(std::span(line.data(), line.size())))) {
    file->close();
    (void)ops.unlink(path);
  }
}

std::optional<std::string> load_download_validator(const std::filesystem::path& part_path,
                                                   fs::FileOps& ops) {
  auto file = fs::open_file(ops, download_validator_path(part_path), O_RDONLY | O_NOFOLLOW);
  if (!file) return std::nullopt;
  std::string text;
  std::array<std::byte, 1024> buffer{};
  for (;;) {
    const auto n = file->read(buffer);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    text.append(reinterpret_cast<const char*>(buffer.data()), *n);
    // The extra byte is the newline, so 1024 characters plus line end still pass. Testing inside
    // the loop stops an oversized file after at most one buffer too many.
    if (text.size() > kMaxValidator + 1) return std::nullopt;
  }
  // Written whole with its line end; a record cut short by a crash is not trusted.
  if (!text.ends_with('\n')) return std::nullopt;
  text.pop_back();
  // The file may have been changed since it was written, so its text is filtered again like a
  // fresh header; a second line, for instance, fails on the line break.
  return usable(text);
}

void remove_download_validator(const std::filesystem::path& part_path, fs::FileOps& ops) {
  (void)ops.unlink(download_validator_path(part_path));
}

}  // namespace lanternwick::transfer
