#include "core/state/store_time.h"

#include <cstdio>

namespace lanternwick::state {

namespace chr = std::chrono;

std::string format_store_time(chr::sys_seconds seconds, std::uint32_t nanos) {
  const chr::sys_days day = chr::floor<chr::days>(seconds);
  const chr::year_month_day ymd{day};
  const chr::hh_mm_ss<chr::seconds> hms{seconds - day};

  char buf[64];
  int n =
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                    static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                    static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                    static_cast<int>(hms.seconds().count()));
  std::string out(buf, static_cast<std::size_t>(n));
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%03u", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%06u", nanos / 1'000);
    } else {
      n = std::snprintf(buf, sizeof buf, ".%09u", nanos);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  out += "+00:00";
  return out;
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
  if (cutoff < earliest) return std::string(kEarliestStoreTime);
  return format_store_time(chr::sys_seconds{chr::seconds{cutoff}}, nanos);
}

}  // namespace lanternwick::state
