/*
 * Stores and restores a download's segment progress as a small JSON file, with all disk access
 * going through the FileOps it is given. A write serializes the record, fills and syncs a
 * temporary file, then renames it into place; a load reads the whole file and hands the text to
 * the record reader. Nothing is kept between calls, so both paths are derived afresh from the part
 * path and the manifest path. System failures become io errors that name the failed step.
 */
#include "core/range_resume/manifest_file.h"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <span>

#include "core/api/records/local_files.h"

namespace lanternwick::range_resume {
namespace {

CoreError io_failure(std::string_view what, int errno_value) {
  std::string message(what);
  message += " range resume metadata failed: ";
  message += fs::errno_text(errno_value);
  return CoreError::io(std::move(message));
}

// A path such as "a/b/" has an empty last component, and "." and ".." name folders, so a suffix
// appended to them would not name a sibling of a part file.
bool has_file_name(const std::filesystem::path& path) {
  const auto name = path.filename();
  return !name.empty() && name != "." && name != "..";
}

// The whole file, or the errno of the failure.
fs::SysResult<std::string> read_whole_file(fs::FileOps& ops, const std::filesystem::path& path) {
  // O_NOFOLLOW refuses a symbolic link as the last component. That error is not ENOENT, so the
  // load reports it instead of treating the manifest as absent.
  auto file = fs::open_file(ops, path, O_RDONLY | O_NOFOLLOW);
  if (!file) return std::unexpected(file.error());
  std::string bytes;
  std::array<std::byte, 16384> buffer{};
  for (;;) {
    const auto n = file->read(buffer);
    if (!n) return std::unexpected(n.error());
    // Only a zero-byte read means end of file; a short read just continues the loop. A file of
    // 20000 bytes may arrive as 16384, 3616 and then 0.
    if (*n == 0) return bytes;
    bytes.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
}

}  // namespace

std::filesystem::path range_manifest_path(const std::filesystem::path& part_path) {
  if (!has_file_name(part_path)) return part_path / ".ranges.json";
  auto name = part_path.filename();
  // On a path, += appends text without a separator, where / would start a new component.
  name += ".ranges.json";
  return part_path.parent_path() / name;
}

void remove_range_manifest(const std::filesystem::path& manifest_path, fs::FileOps& ops) {
  (void)ops.unlink(manifest_path);
  (void)ops.unlink(range_manifest_temp_path(manifest_path));
}

std::filesystem::path range_manifest_temp_path(const std::filesystem::path& manifest_path) {
  auto temp = manifest_path;
  temp += ".tmp";
  return temp;
}

std::string serialize_range_resume_manifest(const RangeResumeManifest& manifest) {
  std::string text = "{\"version\":";
  text += std::to_string(manifest.version);
  text += ",\"total_bytes\":";
  text += std::to_string(manifest.total_bytes);
  text += ",\"chunk_size\":";
  text += std::to_string(manifest.chunk_size);
  text += ",\"completed\":[";
  bool first = true;
  // The set iterates in ascending order, which gives the sorted list the format asks for; an empty
  // set yields "completed":[].
  for (const std::uint32_t index : manifest.completed) {
    if (!first) text += ',';
    first = false;
    text += std::to_string(index);
  }
  text += "]}";
  return text;
}

Result<std::optional<RangeResumeManifest>> load_range_manifest(
    const std::filesystem::path& manifest_path, fs::FileOps& ops) {
  const auto bytes = read_whole_file(ops, manifest_path);
  if (!bytes) {
    // Only a missing file counts as no progress; other read errors reach the caller, so they are
    // not mistaken for a fresh download.
    if (bytes.error() == ENOENT) return std::nullopt;
    return fail(io_failure("read", bytes.error()));
  }
  // The atomic write never leaves an empty or torn manifest, but a damaged disk or an older
  // build can: such a file is not trusted and the download starts over.
  auto record = api::read_range_resume_manifest(*bytes);
  if (!record) return std::nullopt;
  return RangeResumeManifest{record->version, record->total_bytes, record->chunk_size,
                             std::move(record->completed)};
}

Result<void> write_range_manifest(const std::filesystem::path& manifest_path,
                                  const RangeResumeManifest& manifest, fs::FileOps& ops) {
  const std::string text = serialize_range_resume_manifest(manifest);
  const auto temp_path = range_manifest_temp_path(manifest_path);
  {
    // O_TRUNC matters when an interrupted write left a longer temporary file: its old tail would
    // otherwise follow the new JSON.
    auto file = fs::open_file(ops, temp_path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
    if (!file) return fail(io_failure("open", file.error()));
    const auto written = file->write_all(std::as_bytes(std::span(text.data(), text.size())));
    if (!written) return fail(io_failure("write", written.error()));
    // Synced before the rename, so the name never points at bytes the disk does not hold.
    const auto synced = file->fsync();
    if (!synced) return fail(io_failure("sync", synced.error()));
  }
  const auto renamed = ops.rename(temp_path, manifest_path);
  if (renamed) return {};

  // Where a rename cannot replace an existing file, make room and try once more.
  const auto removed = ops.unlink(manifest_path);
  if (!removed) {
    // ENOENT here means no old manifest stood in the way, so the first rename failed for another
    // reason and its error is the one reported.
    if (removed.error() != ENOENT) return fail(io_failure("replace", removed.error()));
    return fail(io_failure("commit", renamed.error()));
  }
  const auto retried = ops.rename(temp_path, manifest_path);
  if (!retried) return fail(io_failure("commit", retried.error()));
  return {};
}

}  // namespace lanternwick::range_resume
