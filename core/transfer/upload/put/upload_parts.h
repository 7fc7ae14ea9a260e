#pragma once
// The parts of a multipart direct upload that object storage already holds, and the parts still
// to send.
//
// The service's completed-part lists are outside input: entries may name part 0 or a part beyond
// the plan, carry a blank ETag, or repeat. Every list is cleaned with sort_dedup_parts before
// anything else uses it, so a part whose only entry was unusable is simply sent again.
//
// Pure functions; any thread.

#include <cstdint>
#include <span>
#include <unordered_set>
#include <vector>

#include "core/api/records/upload.h"
#include "core/error/error.h"

namespace lanternwick::transfer {

using CompletedPartSet = std::unordered_set<std::uint32_t>;

// The entries whose part number is in 1..=part_count and whose ETag is not blank (Unicode white
// space), in ascending part order (stable), keeping the first of equal part numbers.
std::vector<api::CompletedUploadPart> sort_dedup_parts(
    std::span<const api::CompletedUploadPart> parts, std::uint32_t part_count);

// The part numbers of `parts`.
CompletedPartSet completed_part_set(std::span<const api::CompletedUploadPart> parts);

// Every number of 1..=part_count not in `held`, ascending. `part_count` is a validated plan's
// (at most 10000), which bounds the list.
std::vector<std::uint32_t> collect_part_numbers(const CompletedPartSet& held,
                                                std::uint32_t part_count);

// The held parts an upload starts from, cleaned: the completedParts of the status' plan when a
// status with a plan is given (null: none), otherwise those of `plan`.
std::vector<api::CompletedUploadPart> held_parts(const api::DirectUploadInfo& plan,
                                                 const api::UploadStatusResponse* status);

// Bytes the service holds at the start of a multipart upload: the sum of the held parts' lengths
// by the plan's layout, or the layout's first error (api::validate_part_layout).
Result<std::uint64_t> held_multipart_bytes(std::span<const api::CompletedUploadPart> held,
                                           std::uint64_t file_size, std::uint64_t part_size,
                                           std::uint32_t part_count);

// Bytes the service holds at the start of a single PUT: the status' uploadedBytes capped at the
// file size when it reads as a number; 0 without a status or with anything else.
std::uint64_t held_single_put_bytes(const api::UploadStatusResponse* status,
                                    std::uint64_t file_size);

// The completed list once every worker has ended, cleaned; it must name every part: state
// "direct multipart upload has {entries} completed parts, expected {part count}".
Result<std::vector<api::CompletedUploadPart>> final_completed_parts(
    std::span<const api::CompletedUploadPart> parts, std::uint32_t part_count);

}  // namespace lanternwick::transfer
