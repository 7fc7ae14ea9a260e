#pragma once
// How a failed control-plane reply becomes a CoreError: the service's error text read from the
// body, and the fixed table from status and text to error kind. Also the error text of a failed
// object-storage PUT, which keeps less of its body.
//
// The table, tested in this order (the tests look at an ASCII-lower-cased copy of the text; the
// error keeps the text as the service sent it):
//   401 with a credential phrase (is_credential_failure)  server(401, text)
//   401 otherwise                                          unauthorized
//   403                                                    forbidden
//   404 unless the text names "zezi not found"             not_found
//   429                                                    rate_limited
//   any other (and 404 about a missing link), "quota"      quota_exceeded(text)
//   any other (and 404 about a missing link)               server(status, text)
// The kinds without payload drop the text. A 401 that names a credential problem stays a server
// error so that the sign-in form shows the service's words instead of "authentication required".
//
// Pure functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error/error.h"

namespace lanternwick::api {

// True when `text`, ASCII letters lower-cased, contains "password required", "invalid password",
// "invalid credentials", "two-factor required" or "requires2fa".
bool is_credential_failure(std::string_view text);

// The service's error text in the bytes of an error body: invalid UTF-8 repaired (U+FFFD), white
// space trimmed; of a JSON object its "message" member when that is a string not blank after
// trimming, else its "error" member when that is a string (trimmed, even to nothing); else the
// whole trimmed text. Possibly empty; never fails.
std::string error_text_from_body(std::string_view body);

// The error text of a failed object-storage PUT in the bytes of its body: invalid UTF-8 repaired,
// then of a JSON object its "message" or "error" member as error_text_from_body takes them; of
// any other body only the text of the first <Code> and <Message> elements of the store's XML
// error document, each trimmed and cut to at most 512 bytes, as "{Code}: {Message}" (either alone
// when the other is missing or empty). Nothing else of such a document is ever kept: for a
// signature mismatch it carries the access key id, the signature and the canonical request with
// the credential query parameters, enough to rebuild the signed URL. Empty when the body gives
// none of these; never fails.
std::string object_storage_error_text(std::string_view body);

// The error of a reply with a status outside 200 to 299. `text` is the service's error text, or
// the reason phrase ("request failed" when the status has none) when the body gave none.
CoreError error_for_status(std::uint16_t status, std::string text);

// The text error_for_status is given: `body_text` when not empty, else the status's reason phrase,
// else "request failed".
std::string failure_text(std::uint16_t status, std::string body_text);

}  // namespace lanternwick::api
