#include "core/transfer/queue/download_validator.h"

#include <fcntl.h>

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace lanternwick::transfer {
namespace {

// Longer than any ETag or HTTP date a server sends; a longer record is not one of ours.
constexpr std::size_t kMaxValidator = 1024;

// One header value that can go back in a request as it is: visible ASCII and spaces, no line
// breaks, trimmed, not empty.
std::optional<std::string> usable(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty() || value.size() > kMaxValidator) return std::nullopt;
  for (const char c : value) {
    if (c < 0x20 || c > 0x7e) return std::nullopt;
  }
  return std::string(value);
}

}  // namespace

std::filesystem::path download_validator_path(const std::filesystem::path& part_path) {
  auto path = part_path;
  path += ".validator";
  return path;
}

std::optional<std::string> response_validator(const api::Response& response) {
  if (const auto etag = response.header("etag")) {
    // A weak ETag never matches in If-Range: it would restart every resume.
    if (auto value = usable(*etag); value && !value->starts_with("W/") && value->size() >= 2 &&
                                    value->front() == '"' && value->back() == '"') {
      return value;
    }
  }
  if (const auto modified = response.header("last-modified")) return usable(*modified);
  return std::nullopt;
}

void keep_download_validator(const std::filesystem::path& part_path,
                             const std::optional<std::string>& validator, fs::FileOps& ops) {
  const auto path = download_validator_path(part_path);
  if (!validator) {
    (void)ops.unlink(path);
    return;
  }
  auto file = fs::open_file(ops, path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
  if (!file) return;
  const std::string line = *validator + "\n";
  if (!file->write_all(std::as_bytes(std::span(line.data(), line.size())))) {
    file->close();
    (void)ops.unlink(path);
  }
}

std::optional<std::string> load_download_validator(const std::filesystem::path& part_path,
                                                   fs::FileOps& ops) {
  auto file = fs::open_file(ops, download_validator_path(part_path), O_RDONLY | O_NOFOLLOW);
  if (!file) return std::nullopt;
  std::string text;
  std::array<std::byte, 1024> buffer{};
  for (;;) {
    const auto n = file->read(buffer);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    text.append(reinterpret_cast<const char*>(buffer.data()), *n);
    if (text.size() > kMaxValidator + 1) return std::nullopt;
  }
  // Written whole with its line end; a record cut short by a crash is not trusted.
  if (!text.ends_with('\n')) return std::nullopt;
  text.pop_back();
  return usable(text);
}

void remove_download_validator(const std::filesystem::path& part_path, fs::FileOps& ops) {
  (void)ops.unlink(download_validator_path(part_path));
}

}  // namespace lanternwick::transfer
