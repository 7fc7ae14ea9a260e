#pragma once
// The standard reason phrases of the registered HTTP status codes ("Not Found" for 404), used as
// the error text when a failed reply gives none of its own.
//
// Pure; any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace lanternwick::api {

// The registered phrase of `status`, or none for a status without one (419, 599, 999...).
std::optional<std::string_view> reason_phrase(std::uint16_t status) noexcept;

}  // namespace lanternwick::api
