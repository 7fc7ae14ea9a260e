#pragma once
// Encoders for the pieces of service requests: identifiers written into a path, and query
// strings in the form encoding; and the reader of such query strings. Stateless; any thread may
// call.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"

namespace lanternwick::url {

// Writes an identifier (room, upload, download or media id) as exactly one path segment: every
// byte outside the unreserved characters (ALPHA, DIGIT, "-", ".", "_", "~") is percent-encoded
// with upper-case hex, so the identifier can neither add, remove or replace a segment nor start a
// query or fragment ("a/b?c" gives "a%2Fb%3Fc"; UTF-8 bytes are encoded one by one).
// An empty identifier, "." and ".." would change the path itself (an empty segment, or one that
// the URL parser removes or reads as "up"), so they are refused with an invalid_input error.
Result<std::string> encode_path_segment(std::string_view identifier);

// One name or value in the application/x-www-form-urlencoded form: ALPHA, DIGIT, "*", "-", ".",
// "_" stay, a space becomes "+", every other byte is percent-encoded with upper-case hex
// ("a b/c" gives "a+b%2Fc").
std::string form_urlencode(std::string_view text);

struct FormField {
  std::string_view name;
  std::string_view value;
};

// A query string without the leading "?": the fields in the order given, each "name=value",
// joined by "&". An empty value is kept ("folder="); no fields give the empty text.
std::string form_urlencoded_query(std::span<const FormField> fields);

// One decoded name=value pair of a form-encoded text.
struct FormPair {
  std::string name;
  std::string value;

  friend bool operator==(const FormPair&, const FormPair&) = default;
};

// Reads a query string (without "?") in the application/x-www-form-urlencoded form: pairs split at
// "&" (empty pieces skipped), name and value split at the first "=" (a piece without one has an
// empty value), "+" read as a space, then percent escapes decoded ("%zz" stays as written) and the
// bytes read as UTF-8 with every ill-formed sequence replaced by U+FFFD. Never fails.
std::vector<FormPair> parse_form_urlencoded(std::string_view query);

}  // namespace lanternwick::url
