#pragma once
// CoreError: the one error of every fallible core operation, and Result<T>.
//
// A CoreError is a small value: a kind and, for most kinds, a message (server errors also carry the
// HTTP status). It owns its text and holds no reference to the failed resource; whatever detail a
// failure has is folded into the message when the error is made.
//
// Three views are stable and relied upon elsewhere:
//   display()   the whole error text a command hands to the front end and logs show;
//   kind_name() the lower-case word error records store (never depends on the payload);
//   kind()      what the transfer manager inspects to decide whether to retry.
//
// Retry guidance by kind (the manager's classification is its own; this is what the kinds mean):
//   network, timeout, rate_limited, circuit_open, offline  transient: retry after a delay;
//   server      5xx is usually transient, 4xx is not;
//   unauthorized refresh the session, then retry once;
//   forbidden, not_found, invalid_input, checksum_mismatch, quota_exceeded  do not retry as is;
//   state, io, disk_full, unknown  local trouble: retry only after the cause is fixed.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace lanternwick {

enum class ErrorKind : std::uint8_t {
#define LANTERNWICK_ERROR_KIND(name, kind_name, payload, text) name,
#include "core/error/error_kinds.def"
#undef LANTERNWICK_ERROR_KIND
};

inline constexpr std::size_t kErrorKindCount = 16;

class CoreError {
 public:
  static CoreError network(std::string message);
  static CoreError timeout(std::string message);
  static CoreError server(std::uint16_t status, std::string message);
  static CoreError rate_limited();
  static CoreError unauthorized();
  static CoreError forbidden();
  static CoreError not_found();
  static CoreError invalid_input(std::string message);
  static CoreError state(std::string message);
  static CoreError io(std::string message);
  static CoreError disk_full(std::string message);
  static CoreError checksum_mismatch(std::string message);
  static CoreError quota_exceeded(std::string message);
  static CoreError circuit_open();
  static CoreError offline();
  static CoreError unknown(std::string message);

  ErrorKind kind() const noexcept { return kind_; }
  bool is(ErrorKind k) const noexcept { return kind_ == k; }

  // The message of kinds that carry one; empty for the six kinds without payload.
  const std::string& message() const noexcept { return message_; }
  // The status of a server error; 0 for every other kind.
  std::uint16_t status() const noexcept { return status_; }

  // The display text: "network error: " + message, "server error 503: " + message, "rate
  // limited"...
  std::string display() const;

  // The constant kind name of this value's kind ("server" for every server error).
  std::string_view kind_name() const noexcept { return kind_name(kind_); }
  static std::string_view kind_name(ErrorKind kind) noexcept;

  // The HTTP status an error record stores for this error: a server error's own status, 429 for
  // rate_limited, 401 for unauthorized, 403 for forbidden, 404 for not_found, none otherwise.
  std::optional<std::uint16_t> http_status() const noexcept;

  friend bool operator==(const CoreError&, const CoreError&) = default;

 private:
  CoreError(ErrorKind kind, std::uint16_t status, std::string message)
      : kind_(kind), status_(status), message_(std::move(message)) {}

  ErrorKind kind_;
  std::uint16_t status_ = 0;
  std::string message_;
};

template <class T>
using Result = std::expected<T, CoreError>;

// Shorthand for returning an error from a function that answers Result<T>.
inline std::unexpected<CoreError> fail(CoreError error) {
  return std::unexpected<CoreError>(std::move(error));
}

}  // namespace lanternwick
