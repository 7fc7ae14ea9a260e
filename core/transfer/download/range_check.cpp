/*
 * Judges a download reply by its status and headers alone, before its body counts as the bytes
 * asked for. The text from content_range_text feeds check_range_response, where an absent value
 * fails a 206 but is not looked at for a 200. Statuses refused outright get their error from
 * download_status_error instead.
 */
#include "core/transfer/download/range_check.h"

#include <limits>

#include "core/http/reason_phrase.h"

namespace lanternwick::transfer {

Result<void> check_range_response(std::uint16_t status,
                                  std::optional<std::string_view> content_range,
                                  std::optional<std::uint64_t> content_length, std::uint64_t start,
                                  std::uint64_t end, std::uint64_t total,
                                  std::uint32_t segment_count) {
  // The second test keeps the length below from wrapping: for bytes 0..2^64-1, end - start + 1
  // would be 0.
  if (end < start || end - start == std::numeric_limits<std::uint64_t>::max()) {
    return fail(CoreError::state("invalid download range bounds"));
  }
  const std::uint64_t length = end - start + 1;
  if (status == 206) {
    const std::string expected =
        "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(total);
    const std::string_view received = content_range.value_or("missing");
    if (!content_range || *content_range != expected) {
      return fail(CoreError::server(206, "invalid Content-Range: expected " + expected +
                                             ", received " + std::string(received)));
    }
  } else if (status == 200) {
    if (length != total || start != 0 || segment_count != 1) {
      return fail(CoreError::server(200, "server ignored a partial Range request"));
    }
  } else {
    return fail(CoreError::server(status, "unexpected status for range download"));
  }
  // A reply that declares no length passes here, so success does not prove how many bytes the body
  // holds.
  if (content_length && *content_length != length) {
    return fail(CoreError::server(status, "invalid range length: expected " +
                                              std::to_string(length) + ", received " +
                                              std::to_string(*content_length)));
  }
  return {};
}

std::optional<std::string> content_range_text(const api::Response& response) {
  const auto header = response.header("content-range");
  if (!header) return std::nullopt;
  for (const char c : *header) {
    const auto byte = static_cast<unsigned char>(c);
    // One such byte drops the whole header, so a 206 carrying it is reported as "missing" and the
    // raw bytes never reach the error text.
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return std::nullopt;
  }
  return std::string(*header);
}

CoreError download_status_error(std::uint16_t status) {
  switch (status) {
    case 401:
      return CoreError::unauthorized();
    case 403:
      return CoreError::forbidden();
    case 404:
      return CoreError::not_found();
    default:
      break;
  }
  const auto phrase = api::reason_phrase(status);
  return CoreError::server(status, phrase ? std::string(*phrase) : "download request failed");
}

}  // namespace lanternwick::transfer
