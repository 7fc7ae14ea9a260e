#include "core/transfer/download/download_commit.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/log/log.h"
#include "core/transfer/download/file_errors.h"

namespace lanternwick::transfer {
namespace {

constexpr std::string_view kLogTarget = "zididedira_zeri_dedi::transfer";
constexpr std::string_view kCommitFailed = "commit download file failed";

std::filesystem::path folder_of(const std::filesystem::path& path) {
  auto folder = path.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

// Whether two files hold the same bytes; false when either cannot be read.
bool same_contents(const std::filesystem::path& a, const std::filesystem::path& b,
                   fs::FileOps& ops) {
  auto first = fs::open_file(ops, a, O_RDONLY | O_NOFOLLOW);
  auto second = fs::open_file(ops, b, O_RDONLY | O_NOFOLLOW);
  if (!first || !second) return false;
  const auto first_size = first->size();
  const auto second_size = second->size();
  if (!first_size || !second_size || *first_size != *second_size) return false;
  std::vector<std::byte> left(1 << 20), right(1 << 20);
  for (;;) {
    const auto n = first->read(left);
    if (!n) return false;
    if (*n == 0) return true;
    std::size_t got = 0;
    while (got < *n) {
      const auto m = second->read(std::span<std::byte>(right).subspan(got, *n - got));
      if (!m || *m == 0) return false;
      got += *m;
    }
    if (std::memcmp(left.data(), right.data(), *n) != 0) return false;
  }
}

// Syncs the folder that holds `path`; a failure is logged and answered.
fs::SysResult<void> sync_folder_logged(const std::filesystem::path& path, fs::FileOps& ops) {
  const auto folder = folder_of(path);
  auto synced = ops.sync_directory(folder);
  if (!synced) {
    log::warn(kLogTarget, "failed to sync download folder",
              {{"path", folder.string()}, {"error", fs::errno_text(synced.error())}});
  }
  return synced;
}

// The last step of a commit: the destination's name made durable. A sync the disk failed leaves
// the file in place but not counted; the next commit of the same bytes syncs again.
Result<void> sync_committed_folder(const std::filesystem::path& destination, fs::FileOps& ops) {
  const auto synced = sync_folder_logged(destination, ops);
  if (!synced && folder_sync_lost_entries(synced.error())) {
    return fail(file_error("sync download folder failed", synced.error()));
  }
  return {};
}

}  // namespace

fs::SysResult<void> move_file(const std::filesystem::path& from, const std::filesystem::path& to,
                              fs::FileOps& ops) {
  const auto renamed = ops.rename_noreplace(from, to);
  if (renamed || (renamed.error() != EINVAL && renamed.error() != ENOSYS)) return renamed;

  const auto linked = ops.link(from, to);
  if (!linked) return linked;
  const auto unlinked = ops.unlink(from);
  if (!unlinked) {
    // Both names point at the same file; take back the one just made so nothing changed.
    (void)ops.unlink(to);
    return unlinked;
  }
  return {};
}

Result<void> commit_download(const std::filesystem::path& part_path,
                             const std::filesystem::path& destination, fs::FileOps& ops) {
  if (auto synced = sync_download_part(part_path, ops); !synced) return synced;
  return move_download_into_place(part_path, destination, ops);
}

Result<void> sync_download_part(const std::filesystem::path& part_path, fs::FileOps& ops) {
  auto part = fs::open_file(ops, part_path, O_RDONLY | O_NOFOLLOW);
  if (!part) return fail(file_error(kCommitFailed, part.error()));
  const auto synced = part->fdatasync();
  if (!synced) return fail(file_error(kCommitFailed, synced.error()));
  return {};
}

Result<void> move_download_into_place(const std::filesystem::path& part_path,
                                      const std::filesystem::path& destination, fs::FileOps& ops) {
  const auto moved = move_file(part_path, destination, ops);
  if (!moved) {
    if (moved.error() == EEXIST) {
      // A process killed between this move and marking its row completed leaves the finished
      // file in place; the retry's verified bytes then find exactly that file. Taking it as the
      // commit loses nothing and replaces nothing; any other file stays the user's.
      if (same_contents(part_path, destination, ops)) {
        (void)ops.unlink(part_path);
        return sync_committed_folder(destination, ops);
      }
      return fail(
          CoreError::invalid_input("download destination already exists: " + destination.string()));
    }
    if (moved.error() == ENAMETOOLONG) {
      return fail(CoreError::invalid_input(std::string(kCommitFailed) + ": " +
                                           fs::errno_text(ENAMETOOLONG)));
    }
    return fail(file_error(kCommitFailed, moved.error()));
  }
  return sync_committed_folder(destination, ops);
}

bool folder_sync_lost_entries(int errno_value) noexcept {
  return errno_value == EIO || errno_value == ENOSPC || errno_value == EDQUOT;
}

void sync_folder_of(const std::filesystem::path& path, fs::FileOps& ops) {
  (void)sync_folder_logged(path, ops);
}

}  // namespace lanternwick::transfer
