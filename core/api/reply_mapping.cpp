/*
 * Turns the body and status of a failed request into an error text and an error kind. Both body
 * readers repair the UTF-8 and trim first, then try the members of a JSON object; they part at the
 * fallback, where one returns the whole text and the other at most two XML elements. An empty text
 * goes through failure_text to gain a reason phrase before error_for_status picks the kind. No
 * state is kept between calls.
 */
#include "core/api/reply_mapping.h"

#include <array>
#include <cstddef>
#include <optional>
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

constexpr std::size_t kMaxElementText = 512;

// Of a JSON object text, its "message" member when that is a string not blank after trimming,
// else its "error" member when that is a string (trimmed, even to nothing); none otherwise.
std::optional<std::string> json_error_member(std::string_view trimmed) {
  // Text that does not parse, or parses to an array or a bare string, gives none and sends the
  // caller on to its own fallback.
  auto value = json::parse_json_value(trimmed);
  if (!value || !value->is_object()) return std::nullopt;
  const nlohmann::json& object = *value;
  // A blank "message" falls through, so {"message":" ","error":"denied"} gives "denied".
  if (auto message = object.find("message"); message != object.end() && message->is_string()) {
    std::string text(text::trim_white_space(message->get_ref<const std::string&>()));
    if (!text.empty()) return text;
  }
  if (auto error = object.find("error"); error != object.end() && error->is_string()) {
    // Returned even when empty: an engaged empty string keeps the caller from falling back to the
    // raw JSON.
    return std::string(text::trim_white_space(error->get_ref<const std::string&>()));
  }
  return std::nullopt;
}

// `text` with XML's five predefined entities resolved; other references stay as they are.
std::string resolve_entities(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  out.reserve(text.size());
  // A single pass that never rescans its output, so "&amp;lt;" becomes "&lt;" and not "<".
  for (std::size_t i = 0; i < text.size();) {
    bool resolved = false;
    if (text[i] == '&') {
      for (const auto& [entity, c] : kEntities) {
        if (text.substr(i).starts_with(entity)) {
          out.push_back(c);
          i += entity.size();
          resolved = true;
          break;
        }
      }
    }
    if (!resolved) out.push_back(text[i++]);
  }
  return out;
}

// At most kMaxElementText bytes of `text` (well-formed UTF-8), never cutting a character.
std::string_view cap_bytes(std::string_view text) {
  if (text.size() <= kMaxElementText) return text;
  // Index 512 is in range because the text is longer than that. If a three-byte character starts
  // at 511, byte 512 is a continuation byte, so the cut steps back to 511 and drops the whole
  // character.
  std::size_t end = kMaxElementText;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// The text of the first element `name` of an XML document, trimmed and capped; empty when there
// is none, it is not closed, or it holds markup of its own.
std::string element_text(std::string_view document, std::string_view name) {
  const std::string open = std::string("<").append(name);
  // Left without its '>' because XML allows white space before it, as in "</Code >".
  const std::string close = std::string("</").append(name);
  for (std::size_t at = document.find(open); at != std::string_view::npos;
       at = document.find(open, at + 1)) {
    const std::size_t after_name = at + open.size();
    if (after_name >= document.size()) return {};
    const char next = document[after_name];
    // "<CodeX>" is another element; "<Code a='b'>" is this one with attributes.
    if (next != '>' && next != ' ' && next != '\t' && next != '\r' && next != '\n' &&
        next != '/') {
      continue;
    }
    const std::size_t tag_end = document.find('>', after_name);
    if (tag_end == std::string_view::npos) return {};
    if (document[tag_end - 1] == '/') return {};  // <Code/>: empty
    const std::size_t content = tag_end + 1;
    const std::size_t end = document.find(close, content);
    if (end == std::string_view::npos) return {};
    const std::string_view inner = document.substr(content, end - content);
    // Tested before entities are resolved, so nested markup is refused while an escaped "&lt;" in
    // the text is accepted.
    if (contains(inner, "<")) return {};
    const std::string text = resolve_entities(inner);
    // Capping after resolution keeps an entity from being cut in half; the outer trim removes
    // white space that the cut may have left at the end.
    return std::string(text::trim_white_space(cap_bytes(text::trim_white_space(text))));
  }
  return {};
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

  if (auto member = json_error_member(trimmed)) return std::move(*member);
  return trimmed;
}

std::string object_storage_error_text(std::string_view body) {
  const std::string decoded = text::decode_utf8_lossy(body);
  // A view into `decoded`, which must outlive it; what is returned from here on is an owned
  // string.
  const std::string_view trimmed = text::trim_white_space(decoded);
  if (trimmed.empty()) return {};
  if (auto member = json_error_member(trimmed)) return std::move(*member);

  // The elements are looked up independently, so their order in the document does not matter.
  std::string code = element_text(trimmed, "Code");
  std::string message = element_text(trimmed, "Message");
  if (code.empty()) return message;
  if (message.empty()) return code;
  return code + ": " + message;
}

std::string failure_text(std::uint16_t status, std::string body_text) {
  if (!body_text.empty()) return body_text;
  return std::string(reason_phrase(status).value_or("request failed"));
}

CoreError error_for_status(std::uint16_t status, std::string text) {
  // Made before `text` is moved into an error; it serves the searches only, and the error keeps
  // the original spelling.
  const std::string lower = text::ascii_lowercase(text);
  switch (status) {
    case 401:
      if (is_credential_failure(text)) return CoreError::server(status, std::move(text));
      return CoreError::unauthorized();
    case 403:
      return CoreError::forbidden();
    case 404:
      // A text such as "Zezi not found" leaves the switch and reaches the shared tail, ending as
      // server(404, text) unless it also mentions a quota.
      if (!contains(lower, "zezi not found")) return CoreError::not_found();
      break;
    case 429:
      return CoreError::rate_limited();
    default:
      break;
  }
  // Statuses handled above have already returned, so a 429 that mentions a quota stays
  // rate_limited while a 500 that does becomes quota_exceeded.
  if (contains(lower, "quota")) return CoreError::quota_exceeded(std::move(text));
  return CoreError::server(status, std::move(text));
}

}  // namespace lanternwick::api
