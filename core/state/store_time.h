#pragma once
// Store time text: a point in time as RFC 3339 text in UTC ending in "+00:00", e.g.
// "2024-03-01T12:34:56.789+00:00". The fraction has 0 digits when the nanoseconds are 0, 3 for a
// whole number of milliseconds, 6 for a whole number of microseconds and 9 otherwise. Every table
// of "state.db" stores its times in this form and compares them as texts, which agrees with time
// order for texts of this one form. The store never parses a time text.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace lanternwick::state {

using StoreTimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

// The earliest text the store ever writes as a cut-off; sorts before every text it stores.
inline constexpr std::string_view kEarliestStoreTime = "0000-01-01T00:00:00+00:00";

std::string format_store_time(StoreTimePoint t);

// The same form for a point given as whole seconds and 0..999,999,999 nanoseconds, so that points
// outside the nanosecond clock's range (years before 1677) can be written.
std::string format_store_time(std::chrono::sys_seconds seconds, std::uint32_t nanos);

// The current UTC time (system clock) as store time text.
std::string current_store_time();

// `now` minus `days` whole days as store time text. Computed in seconds so that any 32-bit day
// count is exact; a cut-off before year 0 is written as kEarliestStoreTime.
std::string store_time_days_before(StoreTimePoint now, std::uint32_t days);

}  // namespace lanternwick::state
