// TransferManager::enqueue_downloads: a download batch planned with the real file system, one job
// per file.

#include <filesystem>
#include <utility>

#include "core/transfer/download/download_planning.h"
#include "core/transfer/queue/transfer_manager.h"

namespace lanternwick::transfer {

Result<EnqueueDownloadResult> TransferManager::enqueue_downloads(
    std::string room_id, std::vector<std::string> media_ids, std::filesystem::path destination,
    std::optional<std::string> label, TransferControl initial_control) const {
  return enqueue_download_batch(
      *this, DownloadBatch{std::move(room_id), std::move(media_ids), std::move(destination),
                           std::move(label), initial_control});
}

}  // namespace lanternwick::transfer
