/*
 * Decides whether a direct-upload plan can be used for a given local file, and turns the service's
 * mode, provider and status texts into typed values. validate_r2_part_plan is the gate before an
 * upload: it settles provider and mode first, then size, limits and part count, and hands back a
 * copy of the plan. The check_ and require_ functions repeat single checks for the upload itself
 * and answer with state errors instead of invalid_input. The status readers accept a null status
 * and answer none for it.
 */
#include "core/transfer/upload/put/upload_plan.h"

#include "core/text/ascii.h"
#include "core/text/utf8.h"
#include "core/transfer/policy/upload_numeric.h"

namespace lanternwick::transfer {
namespace {

CoreError plan_error(std::string message) { return CoreError::invalid_input(std::move(message)); }

}  // namespace

std::optional<DirectUploadMode> direct_upload_mode(std::string_view mode) noexcept {
  if (mode == "s3_single_put") return DirectUploadMode::SinglePut;
  if (mode == "s3_multipart") return DirectUploadMode::Multipart;
  return std::nullopt;
}

std::string_view strategy_word(DirectUploadMode mode) noexcept {
  return mode == DirectUploadMode::SinglePut ? "direct_r2_single_put" : "direct_r2_multipart";
}

bool is_r2_provider(std::string_view provider) noexcept {
  return text::ascii_iequals(provider, "r2");
}

Result<std::string_view> parse_direct_upload_mode(const api::DirectUploadInfo& plan) {
  // The provider is judged before the mode, so a plan that is wrong in both is reported as a
  // provider problem, which the user can act on by switching the room.
  if (!is_r2_provider(plan.provider)) {
    return fail(plan_error("Lanternwick requires direct R2 uploads, but this room uses '" +
                           plan.provider + "'. Switch the room to R2 and queue the upload again"));
  }
  const auto mode = direct_upload_mode(plan.mode);
  if (!mode) {
    return fail(plan_error("Lanternwick received an unsupported direct R2 upload mode '" +
                           plan.mode + "'"));
  }
  return strategy_word(*mode);
}

Result<api::DirectUploadInfo> validate_r2_part_plan(
    const std::optional<api::DirectUploadInfo>& plan, std::uint64_t size) {
  if (!plan) {
    return fail(plan_error(
        "Lanternwick requires direct R2 uploads. This server returned a legacy proxied upload "
        "session; update Brackenfold or switch the room to R2"));
  }
  auto strategy = parse_direct_upload_mode(*plan);
  if (!strategy) return fail(strategy.error());
  // The mode is known to be one of the two here, since an unknown one has already failed above;
  // anything that is not a single PUT is therefore multipart.
  const bool single = direct_upload_mode(plan->mode) == DirectUploadMode::SinglePut;

  auto plan_size = parse_numeric_string(plan->file_size);
  if (!plan_size) return fail(plan_size.error());
  // The file size arrives as text and is compared as a number. All later checks may then use the
  // local `size` for both sides.
  if (*plan_size != size) {
    return fail(plan_error("direct R2 upload plan size changed from " + std::to_string(size) +
                           " to " + std::to_string(*plan_size)));
  }
  const std::uint64_t part_size = plan->part_size;
  const std::uint32_t part_count = plan->part_count;
  // This must precede the part-count arithmetic below, which divides by part_size.
  if (part_size == 0 || part_count == 0) {
    return fail(plan_error("direct R2 upload plan has an empty part layout"));
  }
  if (part_count > kMaxPlanParts) {
    return fail(
        plan_error("direct R2 upload plan exceeds " + std::to_string(kMaxPlanParts) + " parts"));
  }
  if (single) {
    if (size > kMaxSinglePutSize) {
      return fail(plan_error(
          "direct R2 single-PUT plans cannot exceed 5 GiB; Brackenfold must return a multipart "
          "plan"));
    }
    if (part_count != 1) {
      return fail(plan_error("direct R2 single-PUT plans must contain exactly one part"));
    }
  } else {
    if (size > kMaxMultipartUploadSize) {
      return fail(plan_error("direct R2 multipart uploads cannot exceed 5 TiB"));
    }
    // With one part, that part is also the final one, so a small multipart plan of a single part
    // is let through. From two parts on, part_size is the length of each part but the last and has
    // to reach the minimum.
    if (part_count >= 2 && part_size < kMinMultipartPartSize) {
      return fail(
          plan_error("direct R2 multipart parts must be at least 5 MiB except for the final part"));
    }
    if (part_size > kMaxMultipartPartSize) {
      return fail(plan_error("direct R2 multipart parts cannot exceed 5 GiB"));
    }
  }
  // Rounds up without adding to `size`, so it cannot overflow. A 12 MiB file in 5 MiB parts gives
  // 2 plus 1 for the remainder, 3 parts. An empty file gives 0, which never equals the non-zero
  // part_count, so it is refused here. For a single PUT the same test forces part_size to be at
  // least the file size.
  const std::uint64_t expected = size / part_size + (size % part_size != 0 ? 1 : 0);
  if (expected != part_count) {
    return fail(plan_error("direct R2 upload plan expected " + std::to_string(expected) +
                           " parts but declared " + std::to_string(part_count)));
  }
  // Only a single PUT needs its URL in the plan at this point; a multipart plan passes without
  // one.
  if (single && !plan->upload_url) {
    return fail(plan_error("direct R2 single-part upload plan is missing its upload URL"));
  }
  return *plan;
}

Result<RemoteUploadStatus> parse_remote_upload_status(std::string_view status) {
  // The word is normalised once, so the comparisons below can be exact and the error text shows
  // the normalised form.
  const std::string word = text::ascii_lowercase(text::trim_white_space(status));
  if (word == "uploading") return RemoteUploadStatus::Uploading;
  if (word == "queued" || word == "assembling" || word == "finalizing") {
    return RemoteUploadStatus::Finalizing;
  }
  if (word == "complete" || word == "completed") return RemoteUploadStatus::Complete;
  if (word == "failed") return RemoteUploadStatus::Failed;
  if (word == "canceled" || word == "cancelled") return RemoteUploadStatus::Cancelled;
  return fail(CoreError::state("unsupported remote upload status '" + word + "'"));
}

bool is_non_r2_backend(const std::optional<std::string>& backend) noexcept {
  // An absent backend answers false: nothing is known against it.
  return backend && !is_r2_provider(*backend);
}

std::optional<bool> status_is_complete(const api::UploadStatusResponse* status) noexcept {
  if (status == nullptr) return std::nullopt;
  return text::ascii_iequals(status->status, "complete");
}

std::optional<std::uint64_t> parse_decimal_u64(const api::UploadStatusResponse* status) {
  if (status == nullptr) return std::nullopt;
  // Text that is not a decimal number gives none rather than an error, so callers choose their own
  // fallback.
  return parse_decimal_text(status->uploaded_bytes);
}

Result<void> check_direct_provider(const api::DirectUploadInfo& plan) {
  if (is_r2_provider(plan.provider)) return {};
  return fail(CoreError::state("unsupported direct upload provider: " + plan.provider));
}

Result<DirectUploadMode> check_direct_mode(const api::DirectUploadInfo& plan) {
  if (const auto mode = direct_upload_mode(plan.mode)) return *mode;
  return fail(CoreError::state("unsupported direct upload mode: " + plan.mode));
}

Result<std::string> require_single_upload_url(const std::optional<std::string>& upload_url) {
  if (upload_url) return *upload_url;
  return fail(CoreError::state("direct single upload missing upload URL"));
}

}  // namespace lanternwick::transfer
