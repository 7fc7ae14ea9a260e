#pragma once
// The URLs the system is opened with: the payload of the "deep-link://new-url" event, a JSON
// array of texts, each an absolute URL. The list keeps the order sent, and one bad element
// refuses the whole list, its valid URLs included.
//
// Errors are invalid_input with a reading error text. A refused URL is described by its failure
// class only, never by its text: deep links carry launch tokens, which no error text may show.
// Stateless; any thread may call.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/url/url.h"

namespace lanternwick::url {

// One element: parses `text` as an absolute URL. A failure reads
// "invalid value: a string, expected an absolute URL (<failure class>)".
Result<Url> read_deep_link_url(std::string_view text);

// The elements in order; the first that fails refuses the list with its message.
Result<std::vector<Url>> read_deep_link_urls(std::span<const std::string> texts);

// The whole event payload. Besides the element's message, a refusal is one of
// "invalid type: <found>, expected a sequence" (not an array), "invalid type: <found>, expected a
// string" (an element that is not a string), "trailing characters", or the JSON reader's syntax
// message; each ends in " at line <l> column <c>".
Result<std::vector<Url>> read_deep_link_payload(std::string_view payload);

}  // namespace lanternwick::url
