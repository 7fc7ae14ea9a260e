#pragma once
// The reply rules shared by the single-stream download and the range workers: which status and
// Content-Range a download reply must carry for the bytes that were asked for, and the error of a
// refused status. Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/http/http_client.h"

namespace lanternwick::transfer {

// Checks a 2xx reply to a request for bytes start..end (inclusive) of a file of `total` bytes cut
// into `segment_count` ranges (1 for a single stream), in this order:
//   end < start, or a length that does not fit 64 bits: state "invalid download range bounds";
//   206: the Content-Range must be exactly "bytes {start}-{end}/{total}", else server 206
//     "invalid Content-Range: expected {expected}, received {received}" ("missing" when absent);
//   200: only the whole file to a single stream from byte 0, else server 200
//     "server ignored a partial Range request";
//   any other status: server "unexpected status for range download";
//   a declared length other than the range's: server "invalid range length: expected {length},
//     received {content length}".
// `content_range` is absent when the reply had none or it was not visible ASCII (see
// content_range_text).
Result<void> check_range_response(std::uint16_t status,
                                  std::optional<std::string_view> content_range,
                                  std::optional<std::uint64_t> content_length, std::uint64_t start,
                                  std::uint64_t end, std::uint64_t total,
                                  std::uint32_t segment_count);

// The reply's "content-range" header as text; absent when missing or when it holds a byte other
// than a tab or a printable ASCII character.
std::optional<std::string> content_range_text(const api::Response& response);

// The error of a download reply whose status is outside 200..299: 401 unauthorized, 403 forbidden,
// 404 not_found, any other status server with its standard reason phrase, or "download request
// failed" when it has none.
CoreError download_status_error(std::uint16_t status);

}  // namespace lanternwick::transfer
