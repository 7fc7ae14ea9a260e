/*
 * Turns an error's kind and phase into fixed text, and into the CoreError that callers outside the
 * transport receive.
 */
#include "core/http/http_error.h"

namespace lanternwick::api {

std::string_view HttpError::description() const noexcept {
  switch (kind_) {
    case HttpErrorKind::kBuilder:
      return "builder error";
    case HttpErrorKind::kRedirect:
      return "error following redirect";
    case HttpErrorKind::kDecode:
      return "error decoding response body";
    case HttpErrorKind::kBody:
      return "request or response body error";
    case HttpErrorKind::kConnect:
    case HttpErrorKind::kRequest:
    case HttpErrorKind::kTimeout:
    case HttpErrorKind::kCancelled:
      // These kinds can strike in either phase, so during_body_ picks the text: a kTimeout reads
      // "error sending request" before the head and "request or response body error" after it.
      break;
  }
  return during_body_ ? "request or response body error" : "error sending request";
}

std::string HttpError::describe_with_url(std::string_view url) const {
  std::string text(description());
  text += " for url (";
  text += url;
  text += ")";
  return text;
}

CoreError HttpError::to_core_error() const {
  if (cause_) return *cause_;
  return CoreError::network(std::string(description()));
}

}  // namespace lanternwick::api
