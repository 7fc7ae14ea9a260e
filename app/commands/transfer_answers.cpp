#include "app/commands/transfer_answers.h"

#include "core/json/writer.h"
#include "core/state/record_json.h"

namespace lanternwick::commands {
namespace {

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

void append_ordered(std::string& out, const nlohmann::ordered_json& object) {
  out += json::write_compact_ordered(object);
}

}  // namespace

std::string to_json_text(nlohmann::json value) {
  const nlohmann::json consumed = std::move(value);
  return json::write_compact(consumed);
}

nlohmann::json transfer_tree(const state::PersistedTransfer& transfer) {
  return json::sorted_keys(state::write_json(transfer));
}

nlohmann::json transfer_job_tree(const state::PersistedTransferJob& job) {
  return json::sorted_keys(state::write_json(job));
}

nlohmann::json queue_status_tree(const transfer::QueueStatus& status) {
  nlohmann::json jobs = nlohmann::json::array();
  for (const auto& job : status.jobs) jobs.push_back(transfer_job_tree(job));
  nlohmann::json transfers = nlohmann::json::array();
  for (const auto& transfer : status.transfers) transfers.push_back(transfer_tree(transfer));
  nlohmann::json tree = nlohmann::json::object();
  tree["jobs"] = std::move(jobs);
  tree["transfers"] = std::move(transfers);
  return tree;
}

nlohmann::json enqueue_download_tree(const transfer::EnqueueDownloadResult& result) {
  nlohmann::json tree = nlohmann::json::object();
  tree["jobId"] = result.job_id;
  tree["transferIds"] = nlohmann::json::array();
  for (const auto& id : result.transfer_ids) tree["transferIds"].push_back(id);
  return tree;
}

nlohmann::json queued_upload_tree(const QueuedUpload& upload) {
  nlohmann::json tree = nlohmann::json::object();
  tree["transferId"] = upload.transfer_id;
  tree["path"] = upload.path;
  tree["folderPath"] = json::value_or_null(upload.folder_path);
  return tree;
}

nlohmann::json failed_upload_tree(const FailedUpload& upload) {
  nlohmann::json tree = nlohmann::json::object();
  tree["path"] = upload.path;
  tree["error"] = upload.error;
  return tree;
}

nlohmann::json enqueue_upload_many_tree(const EnqueueUploadManyResult& result) {
  nlohmann::json tree = nlohmann::json::object();
  tree["jobId"] = result.job_id;
  tree["label"] = result.label;
  tree["queued"] = nlohmann::json::array();
  for (const auto& upload : result.queued) tree["queued"].push_back(queued_upload_tree(upload));
  tree["failed"] = nlohmann::json::array();
  for (const auto& upload : result.failed) tree["failed"].push_back(failed_upload_tree(upload));
  return tree;
}

void append_json(std::string& out, const state::PersistedTransfer& transfer) {
  append_ordered(out, state::write_json(transfer));
}

void append_json(std::string& out, const state::TransferErrorRecord& record) {
  append_ordered(out, state::write_json(record));
}

void append_json(std::string& out, const state::DailyBandwidthRow& row) {
  append_ordered(out, state::write_json(row));
}

std::string transfer_ack_json(std::string_view transfer_id) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["ok"] = true;
  j["transferId"] = std::string(transfer_id);
  return json::write_compact_ordered(j);
}

void append_json(std::string& out, const transfer::TransferSettings& settings) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["maxConcurrentDownloads"] = settings.max_concurrent_downloads;
  j["maxConcurrentUploads"] = settings.max_concurrent_uploads;
  j["downloadBandwidthLimitBps"] = or_null(settings.download_bandwidth_limit_bps);
  j["uploadBandwidthLimitBps"] = or_null(settings.upload_bandwidth_limit_bps);
  append_ordered(out, j);
}

void append_json(std::string& out, const transfer::TransferProgress& progress) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["transfer_id"] = progress.transfer_id;
  j["state"] = std::string(transfer::progress_state_name(progress.state));
  j["bytes_transferred"] = progress.bytes_transferred;
  j["total_bytes"] = progress.total_bytes;
  j["speed_bps"] = progress.speed_bps;
  j["eta_seconds"] = or_null(progress.eta_seconds);
  j["chunks_completed"] = progress.chunks_completed;
  j["chunks_total"] = progress.chunks_total;
  append_ordered(out, j);
}

void append_json(std::string& out, const ReportSummary& summary) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["fileCount"] = summary.file_count;
  j["totalBytes"] = summary.total_bytes;
  j["successCount"] = summary.success_count;
  j["failureCount"] = summary.failure_count;
  j["avgThroughputBps"] = summary.avg_throughput_bps;
  j["startAt"] = or_null(summary.start_at);
  j["endAt"] = or_null(summary.end_at);
  j["uniqueRooms"] = summary.unique_rooms;
  j["uniqueFolders"] = summary.unique_folders;
  append_ordered(out, j);
}

EventText transfer_progress_event(std::string_view event_name,
                                  const transfer::TransferProgress& progress) {
  return EventText{std::string(event_name), direct_json(progress)};
}

}  // namespace lanternwick::commands
