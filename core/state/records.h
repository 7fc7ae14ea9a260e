#pragma once
// The records of "state.db": one struct per table row, plus the daily bandwidth totals.
//
// Records own their texts. Absent optional fields are NULL in the row and read back as absent.
// Time fields hold store time texts (core/state/store_time.h) and are compared as texts, never
// parsed. Every text handed to the store must be valid UTF-8; the store refuses anything else.

#include <cstdint>
#include <optional>
#include <string>

#include "core/state/enums.h"

namespace lanternwick::state {

// One upload or download of one file: a row of `transfers`.
struct PersistedTransfer {
  std::string id;  // random UUID v4 text chosen by the caller; primary key
  TransferKind kind = TransferKind::Download;
  std::optional<std::string> job_id;     // the PersistedTransferJob it was queued with
  std::optional<std::string> remote_id;  // the service's identifier, set by the pipelines
  std::optional<std::string> media_id;
  std::optional<std::string> transfer_strategy;  // opaque to the store
  std::optional<std::string> storage_backend;    // opaque to the store
  std::string room_id;
  std::string file_name;                   // for display
  std::string local_path;                  // upload source or download destination
  std::optional<std::string> folder_path;  // folder inside the room
  std::uint64_t total_bytes = 0;
  std::optional<std::int64_t> source_modified_ns;  // upload source mtime, ns since the epoch
  std::uint64_t transferred_bytes = 0;
  PersistedTransferState state = PersistedTransferState::Queued;
  std::optional<std::string> error;  // last error text
  std::string updated_at;            // blank on save: the store stamps the current time
  std::uint32_t attempts = 0;        // failed attempts counted by the transfer manager
  std::optional<std::string> last_retry_at;

  friend bool operator==(const PersistedTransfer&, const PersistedTransfer&) = default;
};

// One batch of transfers started together: a row of `transfer_jobs`.
struct PersistedTransferJob {
  std::string id;
  TransferKind kind = TransferKind::Download;
  std::string room_id;
  std::string label;
  std::optional<std::string> destination_path;  // local folder a download batch writes into
  std::optional<std::string> folder_path;       // room folder an upload batch writes into
  std::string created_at;  // kept from the first save; blank: the stored updated_at
  std::string updated_at;  // blank on save: the store stamps the current time

  friend bool operator==(const PersistedTransferJob&, const PersistedTransferJob&) = default;
};

// One recorded failure of a transfer: a row of `transfer_errors`.
struct TransferErrorRecord {
  std::int64_t id = 0;  // assigned by the database on insert; ignored when recording
  std::string transfer_id;
  std::string occurred_at;  // blank when recording: the store stamps the current time
  std::uint32_t attempt = 0;
  std::optional<std::uint16_t> http_status;
  std::string error_kind;  // a CoreError kind name, or another free text such as "interrupted"
  std::string message;

  friend bool operator==(const TransferErrorRecord&, const TransferErrorRecord&) = default;
};

// One noteworthy moment of a transfer: a row of `transfer_events`.
struct TransferEvent {
  std::int64_t id = 0;  // orders events by insertion
  std::string transfer_id;
  TransferKind direction = TransferKind::Download;
  TransferEventType event_type = TransferEventType::Started;
  std::int64_t bytes_delta = 0;
  std::string occurred_at;  // stamped by the store
  std::optional<std::int64_t> duration_ms;

  friend bool operator==(const TransferEvent&, const TransferEvent&) = default;
};

// The bytes of one UTC day's "chunk_completed" events, by direction.
struct DailyBandwidthRow {
  std::string date;  // "YYYY-MM-DD"
  std::uint64_t download_bytes = 0;
  std::uint64_t upload_bytes = 0;

  friend bool operator==(const DailyBandwidthRow&, const DailyBandwidthRow&) = default;
};

// The configuration of one watched local folder: a row of `watch_targets`. Direction, ignore
// patterns and conflict strategy are opaque texts to the store. The lower bounds noted below are
// applied when a row is read; a save writes the values as they are.
struct WatchTarget {
  std::string id;
  std::string room_id;
  std::string local_path;
  std::string direction = "push";
  std::string ignore_patterns = "[]";
  std::string conflict_strategy = "rename";
  bool propagate_deletes = false;
  std::int64_t max_parallelism = 3;                 // read as at least 1
  std::optional<std::int64_t> bandwidth_limit_bps;  // read as at least 0 when present
  std::int64_t rescan_interval_secs = 300;          // read as at least 10
  std::int64_t stability_ms = 2000;                 // read as at least 100
  bool enabled = true;
  std::optional<std::string> last_run_at;
  std::optional<std::string> remote_prefix;

  friend bool operator==(const WatchTarget&, const WatchTarget&) = default;
};

// The last known state of one file under a watched folder: a row of `sync_state`, keyed by
// (watch_id, relative_path).
struct SyncStateRow {
  std::string watch_id;
  std::string relative_path;
  std::optional<std::int64_t> mtime_millis;
  std::optional<std::int64_t> size;
  std::optional<std::string> sha256;
  std::optional<std::string> server_media_id;
  std::string last_seen_at;
  std::string status;  // opaque to the store

  friend bool operator==(const SyncStateRow&, const SyncStateRow&) = default;
};

// One conflict found while syncing: a row of `sync_conflicts`; pending while resolved_at is absent.
struct SyncConflict {
  std::string id;
  std::string watch_id;
  std::string relative_path;
  std::string original_path;
  std::string renamed_path;
  std::string detected_at;
  std::optional<std::string> resolved_at;

  friend bool operator==(const SyncConflict&, const SyncConflict&) = default;
};

}  // namespace lanternwick::state
