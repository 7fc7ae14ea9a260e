// The JSON forms in which transfer records, transfer answers and service data reach the front end:
// tree answers in byte order of keys, direct records in declared order, null for every absent
// value.

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "app/commands/answers/answers.h"
#include "app/commands/answers/transfer_answers.h"
#include "app/host/deep_zezi_action.h"
#include "core/api/records/download_plan.h"
#include "core/api/records/files.h"
#include "core/api/records/health.h"
#include "core/api/records/manifest.h"
#include "core/api/records/rooms.h"
#include "core/json/writer.h"
#include "core/transfer/policy/retry_policy.h"

namespace lanternwick::commands {
namespace {

// This shared record fills only the fields a plain queued upload needs and leaves every optional
// one unset, so a test sees null for each unless it sets it. The exact texts and key fragments in
// the tests below are built on these values, so changing one here means changing those literals
// too.
state::PersistedTransfer bare_transfer() {
  state::PersistedTransfer t;
  t.id = "t1";
  t.kind = state::TransferKind::Upload;
  t.room_id = "room-1";
  t.file_name = "clip.mov";
  t.local_path = "/home/u/clip.mov";
  t.total_bytes = 10;
  // A negative time shows that the field is written as signed: it must come out as -5, where an
  // unsigned reading would give 18446744073709551615 - 4.
  t.source_modified_ns = -5;
  t.transferred_bytes = 4;
  t.state = state::PersistedTransferState::Queued;
  t.updated_at = "2026-01-02T03:04:05Z";
  t.attempts = 2;
  return t;
}

TEST(TransferAnswersTest, EmptyQueueAndTransferInBothForms) {
  EXPECT_EQ(to_json_text(queue_status_tree({})), R"({"jobs":[],"transfers":[]})");

  const auto t = bare_transfer();
  // Both forms take the same record, so only key order may differ: "attempts" opens the tree text
  // but stands next to last in the direct one. The direct text compared next must keep that order,
  // because it is matched as a whole string.
  EXPECT_EQ(to_json_text(transfer_tree(t)),
            R"({"attempts":2,"error":null,"fileName":"clip.mov","folderPath":null,"id":"t1",)"
            R"("jobId":null,"kind":"upload","lastRetryAt":null,"localPath":"/home/u/clip.mov",)"
            R"("mediaId":null,"remoteId":null,"roomId":"room-1","sourceModifiedNs":-5,)"
            R"("state":"queued","storageBackend":null,"totalBytes":10,"transferStrategy":null,)"
            R"("transferredBytes":4,"updatedAt":"2026-01-02T03:04:05Z"})");
  EXPECT_EQ(direct_json(t),
            R"({"id":"t1","kind":"upload","jobId":null,"remoteId":null,"mediaId":null,)"
            R"("transferStrategy":null,"storageBackend":null,"roomId":"room-1",)"
            R"("fileName":"clip.mov","localPath":"/home/u/clip.mov","folderPath":null,)"
            R"("totalBytes":10,"sourceModifiedNs":-5,"transferredBytes":4,"state":"queued",)"
            R"("error":null,"updatedAt":"2026-01-02T03:04:05Z","attempts":2,"lastRetryAt":null})");

  state::PersistedTransferJob job;
  job.id = "j1";
  job.kind = state::TransferKind::Download;
  job.room_id = "room-1";
  job.label = "batch";
  job.destination_path = "/dl";
  job.created_at = "c";
  job.updated_at = "u";
  transfer::QueueStatus status;
  status.jobs = {job};
  status.transfers = {t};
  // Only the start is compared, since the full row of this transfer is already fixed above. What
  // is new here is the job row, with its unset folder path as null, and that the jobs precede the
  // transfers.
  const std::string text = to_json_text(queue_status_tree(status));
  EXPECT_TRUE(text.starts_with(
      R"({"jobs":[{"createdAt":"c","destinationPath":"/dl","folderPath":null,"id":"j1",)"
      R"("kind":"download","label":"batch","roomId":"room-1","updatedAt":"u"}],)"
      R"("transfers":[{"attempts":2,)"))
      << text;
}

// The queue has a second writer that yields text without the caller building the tree, and the two
// must agree byte for byte. The tree serves as the reference, so no literal is given; a new field
// has to be added to both writers or this comparison fails.
TEST(TransferAnswersTest, TheQueueStatusTextIsTheTreesText) {
  EXPECT_EQ(queue_status_text({}), to_json_text(queue_status_tree({})));
  transfer::QueueStatus status;
  auto full = bare_transfer();
  full.id = "t2";
  full.job_id = "j1";
  full.remote_id = "upl_1";
  full.media_id = "med_1";
  full.transfer_strategy = "multipart";
  full.storage_backend = "r2";
  full.folder_path = "Client/Shoots";
  full.error = "network error: reset";
  full.last_retry_at = "2026-01-02T03:04:06Z";
  // The integer limits give the longest digit runs: 18446744073709551615, -9223372036854775808 and
  // 4294967295. The signed minimum matters most, because its magnitude does not fit in the same
  // signed type, so a writer that simply negates it would go wrong.
  full.total_bytes = std::numeric_limits<std::uint64_t>::max();
  full.source_modified_ns = std::numeric_limits<std::int64_t>::min();
  full.attempts = std::numeric_limits<std::uint32_t>::max();
  full.state = state::PersistedTransferState::Failed;
  auto escaped = bare_transfer();
  // One name mixes a quote, a backslash, named and unnamed control bytes, DEL, and two-byte and
  // four-byte UTF-8 sequences. Each hex escape ends at the first character that is not a hex
  // digit, so "\xa4se" is the byte a4 followed by "se".
  escaped.file_name = "a\"b\\c\nd\x1f\x7f\tK\xc3\xa4se \xf0\x9f\x8e\xac";
  escaped.local_path = "/bad/\xff\xfe";  // never stored, still written as the tree writes it
  escaped.source_modified_ns.reset();
  status.transfers = {bare_transfer(), full, escaped};
  state::PersistedTransferJob job;
  job.id = "j1";
  job.kind = state::TransferKind::Upload;
  job.room_id = "room-1";
  job.label = "Day \"1\"\u00e9";
  job.folder_path = "a\\b";
  job.created_at = "c";
  job.updated_at = "u";
  // A job with nothing but an id follows the filled one, so the comparison also covers the
  // separator between jobs and the fields nobody touched.
  state::PersistedTransferJob bare_job;
  bare_job.id = "j2";
  status.jobs = {job, bare_job};
  EXPECT_EQ(queue_status_text(status), to_json_text(queue_status_tree(status)));
}

// Only the rows whose pause the engine holds carry the key, in its sorted place.
TEST(TransferAnswersTest, APauseTheEngineHoldsIsNamedOnItsRowOnly) {
  transfer::QueueStatus status;
  auto held = bare_transfer();
  held.id = "t2";
  held.media_id = "med_2";
  status.transfers = {bare_transfer(), held};
  // Only "t2" names a row in the queue. "t0" and "t9" match none, and the unlisted "t1" sorts
  // between "t0" and "t2", so a lookup that accepts a neighbour instead of an equal id would mark
  // the wrong row.
  status.pause_requested = {"t0", "t2", "t9"};
  const std::string text = queue_status_text(status);
  EXPECT_EQ(text, to_json_text(queue_status_tree(status)));
  EXPECT_NE(text.find(R"("mediaId":"med_2","pauseRequested":true,"remoteId":null)"),
            std::string::npos)
      << text;
  // The second search starts one past the first hit, so it proves there is a single mention. Keys
  // are sorted, which puts "id" ahead of "pauseRequested" within a row; a mention after the id of
  // "t2" therefore belongs to the second row and not to the first.
  const auto first = text.find("pauseRequested");
  EXPECT_EQ(text.find("pauseRequested", first + 1), std::string::npos) << text;
  EXPECT_GT(first, text.find(R"("id":"t2")")) << text;
}

// The queue's text looks at long texts eight bytes at a time: every byte that needs an escape (or
// is not ASCII) is caught wherever it falls in a word, and a text of the bytes next to them is
// written as it is.
TEST(TransferAnswersTest, QueueTextFindsEveryEscapeAtEveryPlace) {
  // An array of characters is used because a C string would end at the zero byte. The set takes in
  // both ends of the control range, 00 and 1f, and the first byte above ASCII, 80. The bytes 80,
  // c3 and ff standing alone are not valid UTF-8, so both writers must also treat malformed text
  // alike.
  const char kOdd[] = {'"', '\\', '\0', '\x01', '\n', '\x1f', '\x7f', '\x80', '\xc3', '\xff'};
  // These sit right beside the special bytes: space (20) follows 1f, '!' and '#' surround the
  // quote (22), '[' and ']' surround the backslash (5c), and '~' (7e) precedes 7f. An off-by-one
  // in a range or word test would show up here.
  const char kPlain[] = {' ', '!', '#', '[', ']', '~', 'a', '0'};
  transfer::QueueStatus status;
  // Nineteen bytes make two full words and a tail of three, so the odd byte visits places 0 to 7,
  // 8 to 15 and 16 to 18. With eighteen characters per place, the status ends up holding 342
  // transfers.
  for (std::size_t at = 0; at < 19; ++at) {
    for (const char c : kOdd) {
      auto t = bare_transfer();
      // The rest of the text is plain filler, so the one odd byte has to be noticed by itself; a
      // second one in the same word could hide a miss.
      t.file_name = std::string(19, 'x');
      t.file_name[at] = c;
      status.transfers.push_back(t);
    }
    for (const char c : kPlain) {
      auto t = bare_transfer();
      t.local_path = std::string(19, 'y');
      t.local_path[at] = c;
      status.transfers.push_back(t);
    }
  }
  EXPECT_EQ(queue_status_text(status), to_json_text(queue_status_tree(status)));
}

TEST(TransferAnswersTest, TextsAreEscapedAndUtf8IsKept) {
  auto t = bare_transfer();
  t.file_name = "a\"b\\c\nd\x1f\tK\xc3\xa4se";
  const std::string text = direct_json(t);
  // The expected text is joined from pieces because a raw string does not process hex escapes. The
  // two UTF-8 bytes need an ordinary literal, while the raw parts keep the backslashes the JSON
  // must contain.
  EXPECT_NE(text.find(R"("fileName":"a\"b\\c\nd\u001f\tK)"
                      "\xc3\xa4"
                      R"(se")"),
            std::string::npos)
      << text;
  EXPECT_NE(to_json_text(transfer_tree(t))
                .find(R"(d\u001f\tK)"
                      "\xc3\xa4"),
            std::string::npos);
}

// Progress events use snake_case keys and capitalised state names, while stored transfers use
// camelCase and "queued". The front end sees both, so the two spellings must not be merged.
TEST(TransferAnswersTest, ProgressSettingsErrorsAndReports) {
  transfer::TransferProgress progress;
  progress.transfer_id = "t1";
  progress.state = transfer::TransferProgressState::Queued;
  progress.bytes_transferred = 5;
  progress.total_bytes = 9;
  progress.speed_bps = 3;
  progress.chunks_completed = 1;
  progress.chunks_total = 4;
  const EventText event = transfer_progress_event("transfer-progress", progress);
  EXPECT_EQ(event.name, "transfer-progress");
  EXPECT_EQ(event.payload,
            R"({"transfer_id":"t1","state":"Queued","bytes_transferred":5,"total_bytes":9,)"
            R"("speed_bps":3,"eta_seconds":null,"chunks_completed":1,"chunks_total":4})");
  progress.state = transfer::TransferProgressState::Finalizing;
  progress.eta_seconds = 7;
  EXPECT_NE(direct_json(progress).find(R"("state":"Finalizing")"), std::string::npos);
  // The comma in the pattern closes the number, so 7 matches but 70 would not.
  EXPECT_NE(direct_json(progress).find(R"("eta_seconds":7,)"), std::string::npos);

  transfer::TransferSettings settings;
  settings.max_concurrent_downloads = 5;
  settings.max_concurrent_uploads = 3;
  EXPECT_EQ(direct_json(settings),
            R"({"maxConcurrentDownloads":5,"maxConcurrentUploads":3,)"
            R"("downloadBandwidthLimitBps":null,"uploadBandwidthLimitBps":null})");
  // A limit of zero is a value and must be written as 0, while the download limit left unset stays
  // null. A writer that tested the number instead of its presence would lose the difference.
  settings.upload_bandwidth_limit_bps = 0;
  EXPECT_EQ(transfer_settings_json(settings),
            R"({"maxConcurrentDownloads":5,"maxConcurrentUploads":3,)"
            R"("downloadBandwidthLimitBps":null,"uploadBandwidthLimitBps":0})");

  state::TransferErrorRecord a{
      1, "t1", "2026-01-01T00:00:00Z", 1, std::nullopt, "interrupted", "stopped"};
  state::TransferErrorRecord b{2, "t1", "2026-01-01T00:00:01Z", 2, 503, "server", "busy"};
  std::string list;
  // The list is appended to whatever the string already holds, so each list here starts from a
  // fresh empty string. Two records show the comma between items, and the empty list below still
  // yields its brackets.
  append_json_list(list, std::vector{a, b});
  EXPECT_EQ(list, R"([{"id":1,"transferId":"t1","occurredAt":"2026-01-01T00:00:00Z","attempt":1,)"
                  R"("httpStatus":null,"errorKind":"interrupted","message":"stopped"},)"
                  R"({"id":2,"transferId":"t1","occurredAt":"2026-01-01T00:00:01Z","attempt":2,)"
                  R"("httpStatus":503,"errorKind":"server","message":"busy"}])");
  std::string empty;
  append_json_list(empty, std::vector<state::DailyBandwidthRow>{});
  EXPECT_EQ(empty, "[]");
  EXPECT_EQ(direct_json(state::DailyBandwidthRow{"2026-01-01", 1, 2}),
            R"({"date":"2026-01-01","downloadBytes":1,"uploadBytes":2})");

  // The values are given by position and must follow the member order, which is also the order of
  // the keys in the expected text. The end time is the missing one and becomes null.
  ReportSummary summary{3, 300, 2, 1, 50, "2026-01-01T00:00:00Z", std::nullopt, 1, 2};
  EXPECT_EQ(direct_json(summary),
            R"({"fileCount":3,"totalBytes":300,"successCount":2,"failureCount":1,)"
            R"("avgThroughputBps":50,"startAt":"2026-01-01T00:00:00Z","endAt":null,)"
            R"("uniqueRooms":1,"uniqueFolders":2})");
}

TEST(TransferAnswersTest, EnqueueAnswersInKeyOrder) {
  EXPECT_EQ(to_json_text(enqueue_download_tree({"j1", {"t1", "t2"}})),
            R"({"jobId":"j1","transferIds":["t1","t2"]})");
  EXPECT_EQ(to_json_text(enqueue_download_tree({"j1", {}})), R"({"jobId":"j1","transferIds":[]})");

  // The third member holds the queued files and the fourth the failed ones, but in the answer
  // "failed" sorts first. Each refusal is given as path then error and likewise comes out with
  // "error" ahead of "path". The unused list stays as [] and is not dropped.
  EnqueueUploadManyResult refused{"j1", "2 files", {}, {{"/a", "not a file"}, {"/b", "empty"}}};
  EXPECT_EQ(to_json_text(enqueue_upload_many_tree(refused)),
            R"({"failed":[{"error":"not a file","path":"/a"},{"error":"empty","path":"/b"}],)"
            R"("jobId":"j1","label":"2 files","queued":[]})");
  EnqueueUploadManyResult queued{"j2", "l", {{"t1", "/a", std::nullopt}, {"t2", "/b", "x/y"}}, {}};
  EXPECT_EQ(to_json_text(enqueue_upload_many_tree(queued)),
            R"({"failed":[],"jobId":"j2","label":"l","queued":[)"
            R"({"folderPath":null,"path":"/a","transferId":"t1"},)"
            R"({"folderPath":"x/y","path":"/b","transferId":"t2"}]})");
}

TEST(ServiceDataFormsTest, RoomKeysArriveInByteOrderWithNulls) {
  // The two viewer flags are not set here and come out as false, not null, unlike the optional
  // texts and counts. A reader of this answer cannot tell an unset flag from a refusal.
  api::RoomSummary room;
  room.id = "e";
  room.room_id = "r";
  room.name = "n";
  room.slug = "s";
  room.access_level = "OWNER";
  room.updated_at = "u";
  EXPECT_EQ(to_json_text(json::record_to_json(room)),
            R"({"accessLevel":"OWNER","fileCount":null,"id":"e","name":"n","reviewRoomId":null,)"
            R"("roomId":"r","slug":"s","storageBackend":null,"storageBytes":null,)"
            R"("subroomId":null,"subroomName":null,"subroomSlug":null,"thumbnailUrl":null,)"
            R"("updatedAt":"u","viewerCanDownload":false,"viewerCanUpload":false})");
}

TEST(ServiceDataFormsTest, TopFolderHasNullParentAndEmptyAncestors) {
  // The reply leaves out the parent, the ancestors and both times, and reading still succeeds. A
  // missing list becomes [], while the missing single values become null.
  auto folder = json::read_record<api::RemoteFolder>(R"({"id":"f","name":"n","path":"n"})");
  ASSERT_TRUE(folder.has_value()) << folder.error().message();
  EXPECT_EQ(to_json_text(json::record_to_json(*folder)),
            R"({"ancestorIds":[],"createdAt":null,"id":"f","name":"n","parentId":null,"path":"n",)"
            R"("updatedAt":null})");
}

TEST(ServiceDataFormsTest, FileSizesReachTheFrontEndAsTexts) {
  struct Case {
    const char* sent;
    const char* shown;  // null: the list cannot be read
  };
  // The first column is raw JSON spliced into the reply, so a text carries its own quotes. Numbers
  // and texts both end as texts, null becomes "0", and a negative size keeps its sign; a boolean
  // fits neither accepted kind and fails the whole list.
  const Case cases[] = {
      {"1048576", R"("fileSize":"1048576")"},
      {"null", R"("fileSize":"0")"},
      {R"("12")", R"("fileSize":"12")"},
      {"-3", R"("fileSize":"-3")"},
      {"true", nullptr},
  };
  for (const Case& c : cases) {
    const std::string reply =
        R"({"room":{"roomId":"r","reviewRoomId":"v","storageBackend":null,"roomName":"n",)"
        R"("canUpload":true,"canDownload":true,"role":null},)"
        R"("pagination":{"page":1,"pageSize":50,"total":1},)"
        R"("files":[{"id":"m","originalName":"a.mov","fileSize":)" +
        std::string(c.sent) + R"(,"updatedAt":"u"}]})";
    auto list = json::read_record<api::FileListResponse>(reply);
    if (c.shown == nullptr) {
      ASSERT_FALSE(list.has_value()) << c.sent;
      EXPECT_NE(list.error().message().find(
                    "data did not match any variant of untagged enum StringOrNumber"),
                std::string::npos)
          << list.error().message();
      // A failed read holds no list, so the case has to end here before the dereference below.
      continue;
    }
    ASSERT_TRUE(list.has_value()) << c.sent << ": " << list.error().message();
    const std::string text = to_json_text(json::record_to_json(*list));
    EXPECT_NE(text.find(c.shown), std::string::npos) << text;
    // The reply never mentions a display name, so every readable case also shows that a missing
    // one is written as null.
    EXPECT_NE(text.find(R"("displayName":null)"), std::string::npos) << text;
  }
}

TEST(ServiceDataFormsTest, HealthPlansDeepLinksAndRetryClasses) {
  auto health = json::read_record<api::HealthResponse>(R"({"ok":true})");
  ASSERT_TRUE(health.has_value());
  EXPECT_EQ(to_json_text(json::record_to_json(*health)),
            R"({"bunnyEnabled":null,"error":null,"now":null,"ok":true})");

  // The shared start stops right after the "fileCount" key, and each case supplies the count and
  // the ending. A count in quotes is refused, unlike a file size, and a reply without "files" is
  // refused even when the count is 0.
  const std::string head = R"({"downloadId":"d","roomId":"r","reviewRoomId":"v","fileCount":)";
  EXPECT_TRUE(json::read_record<api::DownloadManifestResponse>(head + R"(0,"files":[]})"));
  EXPECT_FALSE(json::read_record<api::DownloadManifestResponse>(head + R"("3","files":[]})"));
  EXPECT_FALSE(json::read_record<api::DownloadManifestResponse>(head + "0}"));

  EXPECT_EQ(host::deep_zezi_action_name(host::DeepZeziAction::Login), "login");
  EXPECT_EQ(host::deep_zezi_action_name(host::DeepZeziAction::Room), "room");
  EXPECT_EQ(host::deep_zezi_action_name(host::DeepZeziAction::Review), "review");
  EXPECT_EQ(host::deep_zezi_action_name(host::DeepZeziAction::Download), "download");
  EXPECT_EQ(json::write_compact_ordered(host::media_ids_json({})), "[]");
  // The ids keep the order they were given, so "b" stays ahead of "a"; only object keys are ever
  // sorted in these answers.
  EXPECT_EQ(json::write_compact_ordered(host::media_ids_json({"b", "a"})), R"(["b","a"])");

  EXPECT_EQ(transfer::retry_class_name(transfer::RetryClass::Retryable), "Retryable");
  EXPECT_EQ(transfer::retry_class_name(transfer::RetryClass::Fatal), "Fatal");
}

}  // namespace
}  // namespace lanternwick::commands
