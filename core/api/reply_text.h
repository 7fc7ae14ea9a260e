#pragma once
// The failure text of an HTTP reply, for errors shown to the user.
//
// reason_phrase: the standard reason phrase of a status ("Not Found" for 404), empty for a status
// without one (419, 599).
//
// read_error_text: the service's or object storage's own words from an error reply's body. The body
// is read up to 1 MiB (a larger declared or actual body, or one that cannot be read, counts as
// empty), repaired where it is not UTF-8, and trimmed of White_Space. A JSON object gives its
// "message" member when that is a text not blank after trimming, else its "error" member when that
// is a text (trimmed, even if that leaves nothing); any other body gives the trimmed text whole.
// Never fails; the empty text means the reply said nothing usable.
//
// Any thread; the Response belongs to the caller's thread while it is read.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/api/http_client.h"

namespace lanternwick::api {

std::string_view reason_phrase(std::uint16_t status) noexcept;

std::string read_error_text(Response& reply);

}  // namespace lanternwick::api
