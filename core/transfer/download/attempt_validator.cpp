#include "core/transfer/download/attempt_validator.h"

#include <string_view>
#include <utility>

#include "core/range_resume/manifest_file.h"
#include "core/transfer/queue/download_validator.h"

namespace lanternwick::transfer {
namespace {

constexpr std::string_view kObjectChanged =
    "the object changed since the partial download began; starting over";

std::string_view trimmed(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

// The reply's version in the validator's kind: its ETag when the validator is an entity tag, its
// Last-Modified when it is a date. None when the reply has no such header.
std::optional<std::string_view> version_of(const std::string& validator,
                                           const api::Response& response) {
  const bool entity_tag = validator.starts_with('"');
  const auto value = response.header(entity_tag ? "etag" : "last-modified");
  if (!value) return std::nullopt;
  return trimmed(*value);
}

// Whether the reply names a version other than `validator`. A reply without that header says
// nothing.
bool names_another_version(const std::string& validator, const api::Response& response) {
  const auto version = version_of(validator, response);
  return version && *version != validator;
}

}  // namespace

CoreError object_changed_error() { return CoreError::network(std::string(kObjectChanged)); }

void discard_part_files(const std::filesystem::path& part_path, fs::FileOps& ops) {
  (void)ops.unlink(part_path);
  range_resume::remove_range_manifest(range_resume::range_manifest_path(part_path), ops);
  remove_download_validator(part_path, ops);
}

AttemptValidator::AttemptValidator(const std::filesystem::path& part_path,
                                   std::optional<std::string> recorded, fs::FileOps& ops)
    : part_path_(part_path), ops_(ops), value_(std::move(recorded)), settled_(value_.has_value()) {}

std::optional<std::string> AttemptValidator::if_range() const {
  std::lock_guard lock(mutex_);
  return value_;
}

Result<void> AttemptValidator::check(const api::Response& response) {
  bool first = false;
  std::optional<std::string> value;
  {
    std::lock_guard lock(mutex_);
    if (!settled_) {
      settled_ = true;
      value_ = response_validator(response);
      first = true;
      value = value_;
    } else if (value_ && names_another_version(*value_, response)) {
      return fail(changed_whole());
    }
  }
  // Recorded outside the lock: the other workers' checks need not wait for a file write. A first
  // reply without a validator takes away any older record.
  if (first) keep_download_validator(part_path_, value, ops_);
  return {};
}

bool AttemptValidator::same_version(const api::Response& response) const {
  std::lock_guard lock(mutex_);
  if (!value_) return false;
  const auto version = version_of(*value_, response);
  return version && *version == *value_;
}

CoreError AttemptValidator::changed_whole() {
  changed_.store(true);
  return object_changed_error();
}

}  // namespace lanternwick::transfer
