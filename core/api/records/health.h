#pragma once
// HealthResponse: the body of the service's health endpoint, passed through to the front end
// uninterpreted. The periodic health monitor decides online or offline from the status code alone
// and never reads it.
//
// Reading: json::read_record<HealthResponse>(body) (object or array form, core/json/record.h). None
// of the optional fields is trailing: the array form needs all four elements.
// Writing: json::record_to_json, keys bunnyEnabled, error, now, ok; a field without a value as
// null.
//
// Plain value; any thread.

#include <optional>
#include <string>
#include <tuple>

#include "core/json/record.h"

namespace lanternwick::api {

struct HealthResponse {
  bool ok = false;
  std::optional<bool> bunny_enabled;
  std::optional<std::string> now;    // the service's time, as sent
  std::optional<std::string> error;  // the service's description of a fault

  friend bool operator==(const HealthResponse&, const HealthResponse&) = default;
};

}  // namespace lanternwick::api

namespace lanternwick::json {

template <>
struct RecordFields<api::HealthResponse> {
  using R = api::HealthResponse;
  static constexpr std::string_view name = "HealthResponse";
  static constexpr auto fields = std::make_tuple(
      field("ok", &R::ok), field("bunnyEnabled", &R::bunny_enabled, Presence::kOptional),
      field("now", &R::now, Presence::kOptional), field("error", &R::error, Presence::kOptional));
};

}  // namespace lanternwick::json
