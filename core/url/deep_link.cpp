/*
 * Turns opened deep-link texts into URLs, singly or as a list that stops at the first refusal.
 */
#include "core/url/deep_link.h"

namespace lanternwick::url {

Result<Url> read_deep_link_url(std::string_view text) {
  Result<Url> url = Url::parse(text);
  if (!url) {
    return fail(CoreError::invalid_input("invalid value: a string, expected an absolute URL (" +
                                         url.error().message() + ")"));
  }
  return url;
}

Result<std::vector<Url>> read_deep_link_urls(std::span<const std::string> texts) {
  std::vector<Url> urls;
  urls.reserve(texts.size());
  for (const std::string& text : texts) {
    // The payload reader calls the same function, so both routes word a bad URL alike.
    Result<Url> url = read_deep_link_url(text);
    if (!url) return fail(url.error());
    urls.push_back(std::move(*url));
  }
  return urls;
}

}  // namespace lanternwick::url
