#include "app/commands/answers/transfer_answers.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>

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

// A queue's answer is megabytes of short pieces: they are copied through a cursor into room made
// once per record, instead of each append checking and maybe growing the string.
class AnswerText {
 public:
  explicit AnswerText(std::size_t expected) { grow(expected); }

  // At least `bytes` free after the cursor.
  void room(std::size_t bytes) {
    if (text_.size() - used_ < bytes) grow(std::max(text_.size() * 2, used_ + bytes));
  }
  // The writers below need room made for what they write.
  void put(std::string_view piece) {
    std::memcpy(text_.data() + used_, piece.data(), piece.size());
    used_ += piece.size();
  }
  void put(char c) { text_[used_++] = c; }
  template <class Integer>
  void number(Integer value) {
    char* at = text_.data() + used_;
    used_ += static_cast<std::size_t>(std::to_chars(at, at + kNumberRoom, value).ptr - at);
  }

  std::string take() && {
    text_.resize(used_);
    return std::move(text_);
  }

  static constexpr std::size_t kNumberRoom = 24;

 private:
  void grow(std::size_t size) {
    // The bytes past the cursor are written before anything reads them.
    text_.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
  }

  std::string text_;
  std::size_t used_ = 0;
};

// Whether a JSON string of `text` is the text itself in quotes: no control character, quote,
// backslash or non-ASCII byte (eight bytes at a time).
bool is_plain(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    // A high bit for each byte >= 0x80, or whose low seven bits are under 0x20 (adding 0x60 to
    // them reaches the high bit only from 0x20 up, and never carries into the next byte); then
    // the two characters that need a backslash.
    const std::uint64_t odd = (word | (((word & ~kHighs) + kOnes * 0x60) ^ kHighs)) & kHighs;
    if (odd != 0 || has_zero(word ^ (kOnes * '"')) != 0 || has_zero(word ^ (kOnes * '\\')) != 0) {
      return false;
    }
  }
  for (; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == '"' || byte == '\\' || byte >= 0x80) return false;
  }
  return true;
}

// The worst case of one text's JSON string, for the room of a record: six bytes a byte (\u00XX)
// and the quotes.
std::size_t string_room(std::string_view text) { return text.size() * 6 + 2; }
std::size_t string_room(const std::string& text) { return string_room(std::string_view(text)); }
std::size_t string_room(const std::optional<std::string>& text) {
  return text ? string_room(*text) : 4;
}

// A JSON string as the tree writer writes it. Most texts need no escape at all and go in as they
// are; any other is left to the tree writer, so both forms agree byte for byte.
void put_string(AnswerText& out, std::string_view text) {
  if (is_plain(text)) {
    out.put('"');
    out.put(text);
    out.put('"');
    return;
  }
  const std::string escaped = json::write_compact(nlohmann::json(std::string(text)));
  out.room(escaped.size());
  out.put(escaped);
}

void put_string(AnswerText& out, const std::string& text) {
  put_string(out, std::string_view(text));
}

void put_string(AnswerText& out, const std::optional<std::string>& text) {
  if (text) {
    put_string(out, *text);
  } else {
    out.put("null");
  }
}

void put_number(AnswerText& out, const std::optional<std::int64_t>& value) {
  if (value) {
    out.number(*value);
  } else {
    out.put("null");
  }
}

// Only on the rows it is true for: most polls hold no pause at all, and a key on every row would
// add its bytes to each of the ten thousand rows the front end parses at every poll.
constexpr std::string_view kPauseRequestedKey = R"(,"pauseRequested":true)";

bool pause_is_requested(const transfer::QueueStatus& status, const std::string& id) {
  return !status.pause_requested.empty() &&
         std::binary_search(status.pause_requested.begin(), status.pause_requested.end(), id);
}

// Keys in ascending byte order, as transfer_tree gives them (with "pauseRequested" where the
// engine holds a pause).
void put_transfer_sorted(AnswerText& out, const state::PersistedTransfer& t, bool pause_requested) {
  out.room(400 + (pause_requested ? kPauseRequestedKey.size() : 0) +
           5 * AnswerText::kNumberRoom + string_room(t.error) + string_room(t.file_name) +
           string_room(t.folder_path) + string_room(t.id) + string_room(t.job_id) +
           string_room(t.last_retry_at) + string_room(t.local_path) + string_room(t.media_id) +
           string_room(t.remote_id) + string_room(t.room_id) + string_room(t.storage_backend) +
           string_room(t.transfer_strategy) + string_room(t.updated_at));
  out.put(R"({"attempts":)");
  out.number(t.attempts);
  out.put(R"(,"error":)");
  put_string(out, t.error);
  out.put(R"(,"fileName":)");
  put_string(out, t.file_name);
  out.put(R"(,"folderPath":)");
  put_string(out, t.folder_path);
  out.put(R"(,"id":)");
  put_string(out, t.id);
  out.put(R"(,"jobId":)");
  put_string(out, t.job_id);
  out.put(R"(,"kind":)");
  put_string(out, state::to_text(t.kind));
  out.put(R"(,"lastRetryAt":)");
  put_string(out, t.last_retry_at);
  out.put(R"(,"localPath":)");
  put_string(out, t.local_path);
  out.put(R"(,"mediaId":)");
  put_string(out, t.media_id);
  if (pause_requested) out.put(kPauseRequestedKey);
  out.put(R"(,"remoteId":)");
  put_string(out, t.remote_id);
  out.put(R"(,"roomId":)");
  put_string(out, t.room_id);
  out.put(R"(,"sourceModifiedNs":)");
  put_number(out, t.source_modified_ns);
  out.put(R"(,"state":)");
  put_string(out, state::to_text(t.state));
  out.put(R"(,"storageBackend":)");
  put_string(out, t.storage_backend);
  out.put(R"(,"totalBytes":)");
  out.number(t.total_bytes);
  out.put(R"(,"transferStrategy":)");
  put_string(out, t.transfer_strategy);
  out.put(R"(,"transferredBytes":)");
  out.number(t.transferred_bytes);
  out.put(R"(,"updatedAt":)");
  put_string(out, t.updated_at);
  out.put('}');
}

// Keys in ascending byte order, as transfer_job_tree gives them.
void put_job_sorted(AnswerText& out, const state::PersistedTransferJob& job) {
  out.room(200 + string_room(job.created_at) + string_room(job.destination_path) +
           string_room(job.folder_path) + string_room(job.id) + string_room(job.label) +
           string_room(job.room_id) + string_room(job.updated_at));
  out.put(R"({"createdAt":)");
  put_string(out, job.created_at);
  out.put(R"(,"destinationPath":)");
  put_string(out, job.destination_path);
  out.put(R"(,"folderPath":)");
  put_string(out, job.folder_path);
  out.put(R"(,"id":)");
  put_string(out, job.id);
  out.put(R"(,"kind":)");
  put_string(out, state::to_text(job.kind));
  out.put(R"(,"label":)");
  put_string(out, job.label);
  out.put(R"(,"roomId":)");
  put_string(out, job.room_id);
  out.put(R"(,"updatedAt":)");
  put_string(out, job.updated_at);
  out.put('}');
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
  for (const auto& transfer : status.transfers) {
    nlohmann::json tree = transfer_tree(transfer);
    if (pause_is_requested(status, transfer.id)) tree["pauseRequested"] = true;
    transfers.push_back(std::move(tree));
  }
  nlohmann::json tree = nlohmann::json::object();
  tree["jobs"] = std::move(jobs);
  tree["transfers"] = std::move(transfers);
  return tree;
}

std::string queue_status_text(const transfer::QueueStatus& status) {
  // About 530 bytes a transfer: one allocation for most queues.
  AnswerText out(64 + status.jobs.size() * 256 + status.transfers.size() * 640);
  out.room(32);
  out.put(R"({"jobs":[)");
  for (std::size_t i = 0; i < status.jobs.size(); ++i) {
    out.room(1);
    if (i != 0) out.put(',');
    put_job_sorted(out, status.jobs[i]);
  }
  out.room(32);
  out.put(R"(],"transfers":[)");
  for (std::size_t i = 0; i < status.transfers.size(); ++i) {
    out.room(1);
    if (i != 0) out.put(',');
    put_transfer_sorted(out, status.transfers[i],
                        pause_is_requested(status, status.transfers[i].id));
  }
  out.room(2);
  out.put("]}");
  return std::move(out).take();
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
