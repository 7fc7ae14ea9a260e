// The JSON side of the deep-link reader: one pass of the strict reader over the payload array,
// each element checked as a URL as soon as it is read, so that the first failure in reading order
// refuses the payload and its error names the place where reading stopped. The URL rules live in
// deep_link.cpp.

#include <string>
#include <utility>

#include "core/json/reader.h"
#include "core/url/deep_link.h"

namespace lanternwick::url {
namespace {

// The strict reader shows a string it did not expect with its content; here that string may be a
// link holding a launch token, so only its kind is named. Elements are read as texts, so only a
// payload that is itself a string can give this error.
std::string without_link_text(std::string message) {
  if (message.starts_with("invalid type: string ")) {
    return "invalid type: a string, expected a sequence";
  }
  return message;
}

}  // namespace

Result<std::vector<Url>> read_deep_link_payload(std::string_view payload) {
  json::JsonReader reader(payload);
  std::vector<Url> urls;
  if (reader.open_list({"a sequence"})) {
    bool first = true;
    bool ok = true;
    std::string text;
    for (;;) {
      const json::JsonReader::Step step = reader.next_element(first);
      if (step == json::JsonReader::Step::kEnd) break;
      if (step == json::JsonReader::Step::kFailed || !reader.read_text(text)) {
        ok = false;
        break;
      }
      Result<Url> url = read_deep_link_url(text);
      if (!url) {
        reader.fail_value(url.error().message());
        ok = false;
        break;
      }
      urls.push_back(std::move(*url));
    }
    reader.close_array(ok);
  }
  if (!reader.finish()) {
    json::JsonReadError error = reader.error();
    error.message = without_link_text(std::move(error.message));
    return fail(CoreError::invalid_input(error.text()));
  }
  return urls;
}

}  // namespace lanternwick::url
