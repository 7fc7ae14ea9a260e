#pragma once
// The direct-upload plan a session hands out, checked against the local file and the limits of
// S3-compatible multipart uploads before any byte is sent, and the reading of the service's
// upload status words.
//
// Uploads go only straight to R2 object storage, as one PUT ("s3_single_put") or as signed parts
// ("s3_multipart"). A session without a plan is of the legacy kind the service receives and
// forwards itself; it is refused. Every refusal here is final for the retry policy
// (invalid_input or state); the caller decides what happens to the session on the service.
//
// Pure functions of their arguments; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/api/records/upload.h"
#include "core/error/error.h"

namespace lanternwick::transfer {

// Limits of a plan.
inline constexpr std::uint32_t kMaxPlanParts = 10000;
inline constexpr std::uint64_t kMinMultipartPartSize = 5242880;          // 5 MiB, all but the last
inline constexpr std::uint64_t kMaxMultipartPartSize = 5368709120;       // 5 GiB
inline constexpr std::uint64_t kMaxMultipartUploadSize = 5497558138880;  // 5 TiB
inline constexpr std::uint64_t kMaxSinglePutSize = 5368709120;           // 5 GiB

enum class DirectUploadMode { SinglePut, Multipart };

// "s3_single_put" and "s3_multipart", byte for byte; none for any other text.
std::optional<DirectUploadMode> direct_upload_mode(std::string_view mode) noexcept;

// The strategy word stored on the transfer row: "direct_r2_single_put", "direct_r2_multipart".
std::string_view strategy_word(DirectUploadMode mode) noexcept;

// True when `provider` is "r2" in any ASCII letter case (exactly two characters).
bool is_r2_provider(std::string_view provider) noexcept;

// The strategy word of the plan. Fails with invalid_input
//   "Lanternwick requires direct R2 uploads, but this room uses '{provider}'. Switch the room to
//    R2 and queue the upload again"  (provider not R2, quoted as the service sent it), then
//   "Lanternwick received an unsupported direct R2 upload mode '{mode}'".
Result<std::string_view> parse_direct_upload_mode(const api::DirectUploadInfo& plan);

// Accepts `plan` for a local file of `size` bytes and answers it unchanged. Checks, in this
// order, the first failure winning (invalid_input):
//   1. no plan: "Lanternwick requires direct R2 uploads. This server returned a legacy proxied
//      upload session; update Brackenfold or switch the room to R2"
//   2. parse_direct_upload_mode's errors
//   3. parse_numeric_string's error for the plan's fileSize
//   4. "direct R2 upload plan size changed from {size} to {plan size}"
//   5. "direct R2 upload plan has an empty part layout" (part size or count 0)
//   6. "direct R2 upload plan exceeds 10000 parts"
//   7. single PUT: "direct R2 single-PUT plans cannot exceed 5 GiB; Brackenfold must return a
//      multipart plan", else "direct R2 single-PUT plans must contain exactly one part";
//      multipart: "direct R2 multipart uploads cannot exceed 5 TiB", else (2 or more parts)
//      "direct R2 multipart parts must be at least 5 MiB except for the final part", else
//      "direct R2 multipart parts cannot exceed 5 GiB"
//   8. "direct R2 upload plan expected {ceil(size / part size)} parts but declared {part count}"
//   9. single PUT without uploadUrl: "direct R2 single-part upload plan is missing its upload URL"
// A plan that passes has every part but the last exactly part size bytes and a last part of 1 to
// part size bytes; an empty file never passes (it expects 0 parts).
Result<api::DirectUploadInfo> validate_r2_part_plan(
    const std::optional<api::DirectUploadInfo>& plan, std::uint64_t size);

// The class of the service's upload status word.
enum class RemoteUploadStatus { Uploading, Finalizing, Complete, Failed, Cancelled };

// Trims Unicode white space at both ends, lower-cases ASCII letters and classifies:
// "uploading"; "queued", "assembling", "finalizing"; "complete", "completed"; "failed";
// "canceled", "cancelled". Anything else: state "unsupported remote upload status '{word}'" with
// the trimmed, lower-cased word.
Result<RemoteUploadStatus> parse_remote_upload_status(std::string_view status);

// True when a backend is named and it is not "r2" in any ASCII letter case.
bool is_non_r2_backend(const std::optional<std::string>& backend) noexcept;

// None without a status; otherwise whether its word is exactly "complete" in any ASCII case, with
// no trimming ("completed" is false here).
std::optional<bool> status_is_complete(const api::UploadStatusResponse* status) noexcept;

// The status' uploadedBytes when there is a status and the text is a decimal number
// (parse_decimal_text); none otherwise.
std::optional<std::uint64_t> parse_decimal_u64(const api::UploadStatusResponse* status);

// Checks made by the direct upload itself on an accepted plan (state errors):
// the provider, "unsupported direct upload provider: {provider}";
Result<void> check_direct_provider(const api::DirectUploadInfo& plan);
// the mode, "unsupported direct upload mode: {mode}";
Result<DirectUploadMode> check_direct_mode(const api::DirectUploadInfo& plan);
// the single PUT's URL, "direct single upload missing upload URL".
Result<std::string> require_single_upload_url(const std::optional<std::string>& upload_url);

}  // namespace lanternwick::transfer
