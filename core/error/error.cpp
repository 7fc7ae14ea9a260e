/*
 * Builds errors of a fixed kind and turns them into display text, a kind name or an HTTP status.
 * One table, expanded from the same definition list as the ErrorKind enum, supplies the name, the
 * fixed text and the payload rule of a kind. The factories only store kind, status and message;
 * the text is put together later, when display() looks up the row.
 */
#include "core/error/error.h"

#include <array>

namespace lanternwick {
namespace {

enum class Payload { NONE, MESSAGE, SERVER };

struct KindRow {
  std::string_view name;
  Payload payload;
  std::string_view text;
};

// The rows follow the order of the definition list, as the enumerators do, so a kind's numeric
// value is its index here. More rows than kErrorKindCount would not compile; fewer would leave
// empty rows at the end.
constexpr std::array<KindRow, kErrorKindCount> kRows{{
#define LANTERNWICK_ERROR_KIND(name, kind_name, payload, text) {kind_name, Payload::payload, text},
#include "core/error/error_kinds.def"
#undef LANTERNWICK_ERROR_KIND
}};

const KindRow& row(ErrorKind kind) { return kRows[static_cast<std::size_t>(kind)]; }

}  // namespace

CoreError CoreError::network(std::string m) { return {ErrorKind::Network, 0, std::move(m)}; }
CoreError CoreError::timeout(std::string m) { return {ErrorKind::Timeout, 0, std::move(m)}; }
CoreError CoreError::server(std::uint16_t status, std::string m) {
  return {ErrorKind::Server, status, std::move(m)};
}
CoreError CoreError::rate_limited() { return {ErrorKind::RateLimited, 0, {}}; }
CoreError CoreError::unauthorized() { return {ErrorKind::Unauthorized, 0, {}}; }
CoreError CoreError::forbidden() { return {ErrorKind::Forbidden, 0, {}}; }
CoreError CoreError::not_found() { return {ErrorKind::NotFound, 0, {}}; }
CoreError CoreError::invalid_input(std::string m) {
  return {ErrorKind::InvalidInput, 0, std::move(m)};
}
CoreError CoreError::state(std::string m) { return {ErrorKind::State, 0, std::move(m)}; }
CoreError CoreError::io(std::string m) { return {ErrorKind::Io, 0, std::move(m)}; }
CoreError CoreError::disk_full(std::string m) { return {ErrorKind::DiskFull, 0, std::move(m)}; }
CoreError CoreError::checksum_mismatch(std::string m) {
  return {ErrorKind::ChecksumMismatch, 0, std::move(m)};
}
CoreError CoreError::quota_exceeded(std::string m) {
  return {ErrorKind::QuotaExceeded, 0, std::move(m)};
}
CoreError CoreError::circuit_open() { return {ErrorKind::CircuitOpen, 0, {}}; }
CoreError CoreError::offline() { return {ErrorKind::Offline, 0, {}}; }
CoreError CoreError::unknown(std::string m) { return {ErrorKind::Unknown, 0, std::move(m)}; }

std::string_view CoreError::kind_name(ErrorKind kind) noexcept { return row(kind).name; }

// The row's payload decides what follows its fixed text: a server error with status 503 and
// message "busy" appends "503: busy", a MESSAGE kind appends the message alone.
std::string CoreError::display() const {
  const KindRow& r = row(kind_);
  std::string out(r.text);
  switch (r.payload) {
    case Payload::NONE:
      break;
    case Payload::MESSAGE:
      out += message_;
      break;
    case Payload::SERVER:
      out += std::to_string(status_);
      out += ": ";
      out += message_;
      break;
  }
  return out;
}

// Kinds without an HTTP counterpart, such as Timeout, answer none rather than 0.
std::optional<std::uint16_t> CoreError::http_status() const noexcept {
  switch (kind_) {
    case ErrorKind::Server:
      return status_;
    case ErrorKind::RateLimited:
      return 429;
    case ErrorKind::Unauthorized:
      return 401;
    case ErrorKind::Forbidden:
      return 403;
    case ErrorKind::NotFound:
      return 404;
    default:
      return std::nullopt;
  }
}

}  // namespace lanternwick
