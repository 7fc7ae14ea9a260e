#pragma once
// JSON forms in which the transfer side reaches the front end.
//
// Two forms exist. Tree form: the answer is built as a JSON tree whose objects keep their keys in
// ascending byte order ("attempts" before "updatedAt", "transferStrategy" before
// "transferredBytes"), then written by to_json_text; used for answers a command assembles at run
// time (queue_status, enqueue_download, enqueue_upload_many, the service data). Direct form: the
// record is written straight to text with its keys in declared order; used by the synchronous
// transfer commands and the "transfer-progress" payload.
//
// In both, every key is always written, an absent value as null; texts escape the quote, the
// backslash and control characters only (non-ASCII stays UTF-8).
//
// Pure functions; any thread, no lock.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/answers/report_summary.h"
#include "app/commands/answers/upload_enqueue_result.h"
#include "core/state/records.h"
#include "core/transfer/download/download_planning.h"
#include "core/transfer/queue/transfer_manager.h"
#include "core/transfer/queue/transfer_progress.h"
#include "core/transfer/queue/transfer_settings.h"

namespace lanternwick::commands {

// The compact text of a tree answer; consumes the tree.
std::string to_json_text(nlohmann::json value);

// Tree writers.
nlohmann::json transfer_tree(const state::PersistedTransfer& transfer);
nlohmann::json transfer_job_tree(const state::PersistedTransferJob& job);
// {"jobs":[...],"transfers":[...]} in the manager's order.
nlohmann::json queue_status_tree(const transfer::QueueStatus& status);
// The text of queue_status_tree(status), written straight from the records: the same bytes
// without building the tree, for a queue of thousands of transfers polled again and again.
std::string queue_status_text(const transfer::QueueStatus& status);
// {"jobId":...,"transferIds":[...]}
nlohmann::json enqueue_download_tree(const transfer::EnqueueDownloadResult& result);
// {"failed":[...],"jobId":...,"label":...,"queued":[...]}
nlohmann::json enqueue_upload_many_tree(const EnqueueUploadManyResult& result);
nlohmann::json queued_upload_tree(const QueuedUpload& upload);
nlohmann::json failed_upload_tree(const FailedUpload& upload);

// Direct writers: each appends the record's text to `out`.
void append_json(std::string& out, const state::PersistedTransfer& transfer);
void append_json(std::string& out, const state::TransferErrorRecord& record);
void append_json(std::string& out, const state::DailyBandwidthRow& row);
// maxConcurrentDownloads, maxConcurrentUploads, downloadBandwidthLimitBps, uploadBandwidthLimitBps;
// a limit that is not set is null, never 0.
void append_json(std::string& out, const transfer::TransferSettings& settings);
// transfer_id, state ("Queued" ... "Cancelled"), bytes_transferred, total_bytes, speed_bps,
// eta_seconds (null without an estimate), chunks_completed, chunks_total.
void append_json(std::string& out, const transfer::TransferProgress& progress);
// fileCount, totalBytes, successCount, failureCount, avgThroughputBps, startAt, endAt, uniqueRooms,
// uniqueFolders.
void append_json(std::string& out, const ReportSummary& summary);

// {"ok":true,"transferId":id}: the answer of pause_transfer, resume_transfer and cancel_transfer.
std::string transfer_ack_json(std::string_view transfer_id);

// A list of records in direct form: "[", the records separated by ",", "]".
template <class Record>
void append_json_list(std::string& out, const std::vector<Record>& records) {
  out += '[';
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i != 0) out += ',';
    append_json(out, records[i]);
  }
  out += ']';
}

// The record's direct text as a string of its own.
template <class Record>
std::string direct_json(const Record& record) {
  std::string out;
  append_json(out, record);
  return out;
}

// The event the progress forwarder sends: its name and the payload text.
struct EventText {
  std::string name;
  std::string payload;

  friend bool operator==(const EventText&, const EventText&) = default;
};
EventText transfer_progress_event(std::string_view event_name,
                                  const transfer::TransferProgress& progress);

}  // namespace lanternwick::commands
