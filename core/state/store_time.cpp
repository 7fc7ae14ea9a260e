/*
 * Turns points in time into store time text and works out day-based cut-offs in the same form. The
 * formatting happens in one place, the overload taking whole seconds and nanoseconds: the
 * time-point form splits its argument for it, the current time goes through that form, and the
 * cut-off calls it directly after doing its arithmetic in seconds. No state is kept between calls.
 */
#include "core/state/store_time.h"

#include <cstdio>
#include <string_view>

namespace lanternwick::state {

namespace chr = std::chrono;

namespace {

// Writes `value` as exactly `width` decimal digits at `out`.
void put_digits(char* out, unsigned value, int width) {
  // Filled from the right, so short values get leading zeros (7 at width 3 gives "007") and digits
  // beyond the width are dropped.
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace

std::string format_store_time(chr::sys_seconds seconds, std::uint32_t nanos) {
  // Flooring keeps the time of day non-negative before 1970: -1 second falls on 1969-12-31 and
  // leaves 23:59:59, where truncation would leave a negative remainder.
  const chr::sys_days day = chr::floor<chr::days>(seconds);
  const chr::year_month_day ymd{day};
  const chr::hh_mm_ss<chr::seconds> hms{seconds - day};
  const int year = static_cast<int>(ymd.year());

  // Every row saved or claimed is stamped: the digits are written by hand rather than through
  // snprintf, which took a tenth of a retry of 10,000 transfers.
  char buf[64];
  std::size_t n = 0;
  if (year >= 0 && year <= 9999) {
    put_digits(buf, static_cast<unsigned>(year), 4);
    buf[4] = '-';
    put_digits(buf + 5, static_cast<unsigned>(ymd.month()), 2);
    buf[7] = '-';
    put_digits(buf + 8, static_cast<unsigned>(ymd.day()), 2);
    buf[10] = 'T';
    put_digits(buf + 11, static_cast<unsigned>(hms.hours().count()), 2);
    buf[13] = ':';
    put_digits(buf + 14, static_cast<unsigned>(hms.minutes().count()), 2);
    buf[16] = ':';
    put_digits(buf + 17, static_cast<unsigned>(hms.seconds().count()), 2);
    n = 19;
  } else {
    n = static_cast<std::size_t>(std::snprintf(
        buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", year, static_cast<unsigned>(ymd.month()),
        static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
        static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count())));
  }
  if (nanos != 0) {
    buf[n++] = '.';
    // The shortest exact group is taken: 5,000 ns is written ".000005", while 1,500 ns needs all
    // nine digits, ".000001500".
    if (nanos % 1'000'000 == 0) {
      put_digits(buf + n, nanos / 1'000'000, 3);
      n += 3;
    } else if (nanos % 1'000 == 0) {
      put_digits(buf + n, nanos / 1'000, 6);
      n += 6;
    } else {
      put_digits(buf + n, nanos, 9);
      n += 9;
    }
  }
  static constexpr std::string_view kUtc = "+00:00";
  kUtc.copy(buf + n, kUtc.size());
  n += kUtc.size();
  return std::string(buf, n);
}

std::string format_store_time(StoreTimePoint t) {
  const auto seconds = chr::floor<chr::seconds>(t);
  const auto nanos = static_cast<std::uint32_t>((t - seconds).count());
  return format_store_time(seconds, nanos);
}

std::string current_store_time() {
  return format_store_time(chr::time_point_cast<chr::nanoseconds>(chr::system_clock::now()));
}

std::string store_time_days_before(StoreTimePoint now, std::uint32_t days) {
  constexpr std::int64_t kSecondsPerDay = 86'400;
  // 2^32 days is about 3.7e14 seconds: far inside 64 bits, whereas the same span in nanoseconds
  // would overflow.
  const auto now_seconds = chr::floor<chr::seconds>(now);
  const auto nanos = static_cast<std::uint32_t>((now - now_seconds).count());
  const std::int64_t cutoff =
      now_seconds.time_since_epoch().count() - static_cast<std::int64_t>(days) * kSecondsPerDay;
  const std::int64_t earliest =
      chr::sys_seconds{chr::sys_days{chr::year{0} / 1 / 1}}.time_since_epoch().count();
  // Tested before formatting, because the largest day count reaches back more than eleven million
  // years, beyond what chrono::year can represent.
  if (cutoff < earliest) return std::string(kEarliestStoreTime);
  return format_store_time(chr::sys_seconds{chr::seconds{cutoff}}, nanos);
}

}  // namespace lanternwick::state
