#include "core/api/reply_mapping.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/http/reason_phrase.h"
#include "core/json/json_value.h"
#include "core/text/ascii.h"
#include "core/text/utf8.h"

namespace lanternwick::api {
namespace {

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

}  // namespace

bool is_credential_failure(std::string_view text) {
  static constexpr std::array<std::string_view, 5> kPhrases = {
      "password required", "invalid password", "invalid credentials", "two-factor required",
      "requires2fa"};
  const std::string lower = text::ascii_lowercase(text);
  for (std::string_view phrase : kPhrases) {
    if (contains(lower, phrase)) return true;
  }
  return false;
}

std::string error_text_from_body(std::string_view body) {
  const std::string decoded = text::decode_utf8_lossy(body);
  const std::string trimmed(text::trim_white_space(decoded));
  if (trimmed.empty()) return trimmed;

  auto value = json::parse_json_value(trimmed);
  if (!value || !value->is_object()) return trimmed;
  const nlohmann::json& object = *value;
  if (auto message = object.find("message"); message != object.end() && message->is_string()) {
    std::string text(text::trim_white_space(message->get_ref<const std::string&>()));
    if (!text.empty()) return text;
  }
  if (auto error = object.find("error"); error != object.end() && error->is_string()) {
    return std::string(text::trim_white_space(error->get_ref<const std::string&>()));
  }
  return trimmed;
}

std::string failure_text(std::uint16_t status, std::string body_text) {
  if (!body_text.empty()) return body_text;
  return std::string(reason_phrase(status).value_or("request failed"));
}

CoreError error_for_status(std::uint16_t status, std::string text) {
  const std::string lower = text::ascii_lowercase(text);
  switch (status) {
    case 401:
      if (is_credential_failure(text)) return CoreError::server(status, std::move(text));
      return CoreError::unauthorized();
    case 403:
      return CoreError::forbidden();
    case 404:
      if (!contains(lower, "zezi not found")) return CoreError::not_found();
      break;
    case 429:
      return CoreError::rate_limited();
    default:
      break;
  }
  if (contains(lower, "quota")) return CoreError::quota_exceeded(std::move(text));
  return CoreError::server(status, std::move(text));
}

}  // namespace lanternwick::api
