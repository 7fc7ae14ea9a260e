/*
 * Turns transfer records, queue snapshots, enqueue results, settings and progress into JSON,
 * either as trees or as text appended to a caller's string. Trees built on nlohmann::json hold
 * their keys sorted, while the append_json overloads build ordered objects whose keys keep the
 * order of assignment. The queue status exists in both forms: queue_status_tree builds nodes, and
 * queue_status_text writes the same members straight into one string through the append helpers. A
 * field added to a record therefore has to reach both forms, or the two answers drift apart.
 */
#include "app/commands/transfer_answers.h"

#include <charconv>
#include <iterator>

#include "core/json/writer.h"
#include "core/state/record_json.h"

namespace lanternwick::commands {
namespace {

// An absent value becomes an explicit null, so the key stays in the object and readers see the
// same members every time.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

void append_ordered(std::string& out, const nlohmann::ordered_json& object) {
  out += json::write_compact_ordered(object);
}

// A JSON string as the tree writer writes it. Most texts need no escape at all and go in as they
// are; any other is left to the tree writer, so both forms agree byte for byte.
void append_string(std::string& out, std::string_view text) {
  bool plain = true;
  for (const char c : text) {
    // Plain char may be signed, which would make a byte such as 0xC3 negative; as unsigned it is
    // 195 and the 0x80 test below catches it.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || c == '"' || c == '\\' || byte >= 0x80) {
      plain = false;
      break;
    }
  }
  if (plain) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  // Reached when the text holds a control character, a quote, a backslash or a non-ASCII byte. The
  // writer adds the surrounding quotes itself, so none are added here.
  out += json::write_compact(nlohmann::json(std::string(text)));
}

// Needed for overload resolution: a std::string converts equally well to a string_view and to an
// optional string, so without this exact match the call would be ambiguous.
void append_string(std::string& out, const std::string& text) {
  append_string(out, std::string_view(text));
}

// Null is written bare, which keeps an absent text distinct from an empty one, written as "".
void append_string(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_string(out, *text);
  } else {
    out += "null";
  }
}

// The longest 64-bit value takes 20 characters, such as -9223372036854775808, so 24 leave room and
// the to_chars result needs no error check. Nothing is null-terminated; written.ptr marks the end
// of the digits.
template <class Integer>
void append_number(std::string& out, Integer value) {
  char digits[24];
  const auto written = std::to_chars(std::begin(digits), std::end(digits), value);
  out.append(digits, written.ptr);
}

// Preferred over the template for an optional argument, as a non-template wins an equal match; the
// inner call passes a plain integer and so reaches the template.
void append_number(std::string& out, const std::optional<std::int64_t>& value) {
  if (value) {
    append_number(out, *value);
  } else {
    out += "null";
  }
}

// Keys in ascending byte order, as transfer_tree gives them.
void append_transfer_sorted(std::string& out, const state::PersistedTransfer& t) {
  // Nothing sorts at run time, so the order of these statements is the order of the output. The
  // first key carries the opening brace and each later one its leading comma, so a new field must
  // go in at its byte-order place with the comma in its literal.
  out += R"({"attempts":)";
  append_number(out, t.attempts);
  out += R"(,"error":)";
  append_string(out, t.error);
  out += R"(,"fileName":)";
  append_string(out, t.file_name);
  out += R"(,"folderPath":)";
  append_string(out, t.folder_path);
  out += R"(,"id":)";
  append_string(out, t.id);
  out += R"(,"jobId":)";
  append_string(out, t.job_id);
  out += R"(,"kind":)";
  append_string(out, state::to_text(t.kind));
  out += R"(,"lastRetryAt":)";
  append_string(out, t.last_retry_at);
  out += R"(,"localPath":)";
  append_string(out, t.local_path);
  out += R"(,"mediaId":)";
  append_string(out, t.media_id);
  out += R"(,"remoteId":)";
  append_string(out, t.remote_id);
  out += R"(,"roomId":)";
  append_string(out, t.room_id);
  out += R"(,"sourceModifiedNs":)";
  append_number(out, t.source_modified_ns);
  out += R"(,"state":)";
  append_string(out, state::to_text(t.state));
  out += R"(,"storageBackend":)";
  append_string(out, t.storage_backend);
  out += R"(,"totalBytes":)";
  append_number(out, t.total_bytes);
  // Upper case sorts before lower case in byte order: after the shared "transfer", 'S' (0x53)
  // comes before 'r' (0x72), so transferStrategy precedes transferredBytes.
  out += R"(,"transferStrategy":)";
  append_string(out, t.transfer_strategy);
  out += R"(,"transferredBytes":)";
  append_number(out, t.transferred_bytes);
  out += R"(,"updatedAt":)";
  append_string(out, t.updated_at);
  out += '}';
}

// Keys in ascending byte order, as transfer_job_tree gives them.
void append_job_sorted(std::string& out, const state::PersistedTransferJob& job) {
  out += R"({"createdAt":)";
  append_string(out, job.created_at);
  out += R"(,"destinationPath":)";
  append_string(out, job.destination_path);
  out += R"(,"folderPath":)";
  append_string(out, job.folder_path);
  out += R"(,"id":)";
  append_string(out, job.id);
  out += R"(,"kind":)";
  append_string(out, state::to_text(job.kind));
  out += R"(,"label":)";
  append_string(out, job.label);
  out += R"(,"roomId":)";
  append_string(out, job.room_id);
  out += R"(,"updatedAt":)";
  append_string(out, job.updated_at);
  out += '}';
}

}  // namespace

// The tree is moved into a local, so it is released when this function returns rather than staying
// with the caller.
std::string to_json_text(nlohmann::json value) {
  const nlohmann::json consumed = std::move(value);
  return json::write_compact(consumed);
}

// write_json sets the members and sorted_keys the order, so a field added to write_json shows up
// here by itself, but not in append_transfer_sorted.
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

std::string queue_status_text(const transfer::QueueStatus& status) {
  // The reservation is an estimate, not a limit: 1 job and 10 transfers reserve 32 + 256 + 6400 =
  // 6688 bytes, and longer texts just make the string grow.
  std::string out;
  // About 530 bytes a transfer: one allocation for most queues.
  out.reserve(32 + status.jobs.size() * 256 + status.transfers.size() * 640);
  out += R"({"jobs":[)";
  for (std::size_t i = 0; i < status.jobs.size(); ++i) {
    // The comma goes before every element but the first, so an empty list comes out as [] and no
    // comma trails.
    if (i != 0) out += ',';
    append_job_sorted(out, status.jobs[i]);
  }
  out += R"(],"transfers":[)";
  for (std::size_t i = 0; i < status.transfers.size(); ++i) {
    if (i != 0) out += ',';
    append_transfer_sorted(out, status.transfers[i]);
  }
  out += "]}";
  return out;
}

nlohmann::json enqueue_download_tree(const transfer::EnqueueDownloadResult& result) {
  nlohmann::json tree = nlohmann::json::object();
  tree["jobId"] = result.job_id;
  // Set before the loop so that a result without ids gives []; a key first touched by push_back
  // would be missing in that case.
  tree["transferIds"] = nlohmann::json::array();
  for (const auto& id : result.transfer_ids) tree["transferIds"].push_back(id);
  return tree;
}

// Assignment order does not matter here, as the tree sorts its keys: folderPath, path, transferId.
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
  // Both lists start as empty arrays, so an enqueue where everything succeeded still answers
  // "failed":[].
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

// The id goes through the writer and is escaped where needed; "a1" gives
// {"ok":true,"transferId":"a1"}.
std::string transfer_ack_json(std::string_view transfer_id) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["ok"] = true;
  j["transferId"] = std::string(transfer_id);
  return json::write_compact_ordered(j);
}

// The order of these assignments is the order of the text. An unset bandwidth limit is written as
// null, not as 0.
void append_json(std::string& out, const transfer::TransferSettings& settings) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["maxConcurrentDownloads"] = settings.max_concurrent_downloads;
  j["maxConcurrentUploads"] = settings.max_concurrent_uploads;
  j["downloadBandwidthLimitBps"] = or_null(settings.download_bandwidth_limit_bps);
  j["uploadBandwidthLimitBps"] = or_null(settings.upload_bandwidth_limit_bps);
  append_ordered(out, j);
}

// Keys are snake_case here, unlike the camelCase of the other answers, and readers match them
// exactly. An unknown remaining time is null.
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

// Copies the name, so the event does not depend on the storage behind the view passed in.
EventText transfer_progress_event(std::string_view event_name,
                                  const transfer::TransferProgress& progress) {
  return EventText{std::string(event_name), direct_json(progress)};
}

}  // namespace lanternwick::commands
