/*
 * Turns store records into JSON objects field by field, with or_null covering the optional ones.
 * Because ordered_json appends each new key, the order of the assignments is the order of the
 * output, so moving a line reorders the keys.
 */
#include "core/state/record_json.h"

namespace lanternwick::state {
namespace {

// Tests presence, not content: an engaged optional holding 0 or an empty text keeps that value,
// and only a disengaged one becomes null. The explicit return type lets both branches convert to
// the same JSON type.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace

nlohmann::ordered_json write_json(const PersistedTransfer& t) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = t.id;
  // The view from to_text is copied into the JSON as a string, so the enum's numeric value never
  // reaches the output.
  j["kind"] = to_text(t.kind);
  j["jobId"] = or_null(t.job_id);
  j["remoteId"] = or_null(t.remote_id);
  j["mediaId"] = or_null(t.media_id);
  j["transferStrategy"] = or_null(t.transfer_strategy);
  j["storageBackend"] = or_null(t.storage_backend);
  j["roomId"] = t.room_id;
  j["fileName"] = t.file_name;
  j["localPath"] = t.local_path;
  j["folderPath"] = or_null(t.folder_path);
  j["totalBytes"] = t.total_bytes;
  j["sourceModifiedNs"] = or_null(t.source_modified_ns);
  j["transferredBytes"] = t.transferred_bytes;
  j["state"] = to_text(t.state);
  j["error"] = or_null(t.error);
  j["updatedAt"] = t.updated_at;
  j["attempts"] = t.attempts;
  j["lastRetryAt"] = or_null(t.last_retry_at);
  return j;
}

nlohmann::ordered_json write_json(const PersistedTransferJob& job) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = job.id;
  j["kind"] = to_text(job.kind);
  j["roomId"] = job.room_id;
  j["label"] = job.label;
  j["destinationPath"] = or_null(job.destination_path);
  j["folderPath"] = or_null(job.folder_path);
  j["createdAt"] = job.created_at;
  j["updatedAt"] = job.updated_at;
  return j;
}

nlohmann::ordered_json write_json(const TransferErrorRecord& record) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = record.id;
  j["transferId"] = record.transfer_id;
  j["occurredAt"] = record.occurred_at;
  j["attempt"] = record.attempt;
  // Stays a number when present: 404 is written as 404, not "404".
  j["httpStatus"] = or_null(record.http_status);
  j["errorKind"] = record.error_kind;
  j["message"] = record.message;
  return j;
}

nlohmann::ordered_json write_json(const DailyBandwidthRow& row) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["date"] = row.date;
  // Unsigned 64-bit counts are stored as unsigned integers, without passing through a
  // floating-point value.
  j["downloadBytes"] = row.download_bytes;
  j["uploadBytes"] = row.upload_bytes;
  return j;
}

}  // namespace lanternwick::state
