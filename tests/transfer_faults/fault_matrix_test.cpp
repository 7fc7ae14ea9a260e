// The fault matrix: every fault the fake service and the file system can inject, against each of
// the four pipelines (single-stream download, ranged download, single-PUT upload, multipart
// upload), each run through its real job to its end. A cell ends either with the verified file or
// object (a passing fault retried away, its attempt recorded with the right kind and text) or with
// a clear failure of the right kind and text; never with a wrong file in place. Every cell also
// counts the process's threads before the engine is built and after it is gone: none may leak.
//
// Time runs on a FakeClock that a pump moves: a step whenever a thread sleeps on it (backoff) and
// much faster while the fake holds a reply (so that the head, body and stall limits pass in
// moments), never while healthy bytes move.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/api/client.h"
#include "core/net/network_state.h"
#include "core/range_resume/manifest_file.h"
#include "core/runtime/clock.h"
#include "core/state/records.h"
#include "core/state/sqlite_store.h"
#include "core/transfer/download/download_job.h"
#include "core/transfer/download/download_renewal.h"
#include "core/transfer/download/download_stream.h"
#include "core/transfer/queue/partial_download_path.h"
#include "core/transfer/queue/transfer_manager.h"
#include "core/transfer/transfer_retry.h"
#include "core/transfer/upload/put/upload_source.h"
#include "tests/support/fake_quarrytide.h"
#include "tests/support/fault_file_ops.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace lanternwick::transfer {
namespace {

using lanternwick::testing::read_whole_file;
using lanternwick::testing::seeded_bytes;
using lanternwick::testing::sqlite_integrity_check;
using lanternwick::testing::write_whole_file;

using lanternwick::testing::FakeHandler;
using lanternwick::testing::FakeMedia;
using lanternwick::testing::FakeMediaFault;
using lanternwick::testing::FakeQuarrytide;
using lanternwick::testing::FakeQuarrytideOptions;
using lanternwick::testing::FakeReply;
using lanternwick::testing::FakeRequest;
using lanternwick::testing::FakeRoom;
using lanternwick::testing::FakeService;
using lanternwick::testing::FakeUpload;
using lanternwick::testing::FakeUser;
using lanternwick::testing::FaultFileOps;
using lanternwick::testing::TempDir;
using state::PersistedTransferState;

constexpr std::uint64_t kSegment = 8u << 20;
constexpr std::size_t kSingleSize = 2u << 20;
constexpr std::size_t kRangedSize = 2 * kSegment;  // the smallest ranged file: two segments
constexpr std::size_t kPutSize = 1u << 20;
constexpr std::size_t kMultipartSize = 2 * (5u << 20) + 4321;
constexpr std::size_t kCut = 1u << 20;

enum class Pipeline { SingleStream, Ranged, SinglePut, Multipart };
enum class Fault {
  ServerError,          // 503 once
  RateLimited,          // 429 with Retry-After once
  CutMidBody,           // the connection dropped in the middle of a body
  StalledHead,          // no reply head until the limit passes
  StalledBody,          // a body that stops moving
  WrongRange,           // a Content-Range other than the one asked for
  IgnoredRange,         // 200 with the whole object for a Range request
  RangeNotSatisfiable,  // 416 for a resume
  ExpiredUrl,           // 403 "Request has expired"
  Refused,              // nothing listens where the signed URLs point
  DiskFull,             // every write of the part file fails with ENOSPC
};

const char* name_of(Pipeline pipeline) {
  switch (pipeline) {
    case Pipeline::SingleStream:
      return "SingleStream";
    case Pipeline::Ranged:
      return "Ranged";
    case Pipeline::SinglePut:
      return "SinglePut";
    case Pipeline::Multipart:
      return "Multipart";
  }
  return "?";
}

const char* name_of(Fault fault) {
  switch (fault) {
    case Fault::ServerError:
      return "ServerError";
    case Fault::RateLimited:
      return "RateLimited";
    case Fault::CutMidBody:
      return "CutMidBody";
    case Fault::StalledHead:
      return "StalledHead";
    case Fault::StalledBody:
      return "StalledBody";
    case Fault::WrongRange:
      return "WrongRange";
    case Fault::IgnoredRange:
      return "IgnoredRange";
    case Fault::RangeNotSatisfiable:
      return "RangeNotSatisfiable";
    case Fault::ExpiredUrl:
      return "ExpiredUrl";
    case Fault::Refused:
      return "Refused";
    case Fault::DiskFull:
      return "DiskFull";
  }
  return "?";
}

bool is_download(Pipeline pipeline) {
  return pipeline == Pipeline::SingleStream || pipeline == Pipeline::Ranged;
}

// One cell: the fault, the pipeline, and the end the engine documents for it. A completed cell
// names the recorded attempt failure (kind and a part of its text); none when the fault costs no
// attempt (a renewal, a part retried inside its attempt). A failed cell names the row's error text.
struct Cell {
  Fault fault;
  Pipeline pipeline;
  PersistedTransferState end;
  std::string error_kind;  // of the first error record; empty: no record expected
  std::string error_text;  // contained in that record's message, or in a failed row's error
};

std::ostream& operator<<(std::ostream& out, const Cell& cell) {
  return out << name_of(cell.fault) << "_" << name_of(cell.pipeline);
}

// The names of the process's threads, for a failure message.
std::string thread_names() {
  std::string names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name = read_whole_file(entry.path() / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names += entry.path().filename().string() + ":" + name + " ";
  }
  return names;
}

std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

template <class F>
bool eventually(F&& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

FakeReply storage_reply(int status, std::string_view code, std::string_view message) {
  FakeReply reply = FakeReply::text(
      status, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + std::string(code) +
                  "</Code><Message>" + std::string(message) + "</Message></Error>");
  reply.content_type = "application/xml";
  return reply;
}

// Moves the clock: a second per millisecond while the fake holds a reply (a stall the engine
// must give up on), a small step while a thread sleeps on the clock (backoff), else not at all.
// A hold is let go once every limit of the engine (at most 300 s) has passed over it and the
// engine has shown it gave up by asking for something else, so that a starved engine thread still
// sees its limit pass before the reply goes on; a hold nobody gives up on goes at a cap. The fast
// pace never reaches the healthy requests after it.
class Pump {
 public:
  static constexpr int kLongestLimitSeconds = 400;
  static constexpr int kCapSeconds = 20000;

  Pump(std::shared_ptr<FakeClock> clock, FakeService& service)
      : thread_([clock = std::move(clock), &service](std::stop_token stop) {
          int held_for = 0;
          std::size_t requests_at_hold = 0;
          while (!stop.stop_requested()) {
            if (service.wait_for_stalled(1, std::chrono::milliseconds(0))) {
              if (held_for == 0) requests_at_hold = service.request_count();
              clock->advance(std::chrono::seconds(1));
              ++held_for;
              const bool given_up = service.request_count() > requests_at_hold;
              if ((held_for >= kLongestLimitSeconds && given_up) || held_for >= kCapSeconds) {
                service.release_stalled();
                held_for = 0;
              }
            } else {
              held_for = 0;
              if (clock->sleepers() > 0) clock->advance(std::chrono::milliseconds(50));
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
          }
        }) {}

 private:
  std::jthread thread_;
};

class FaultMatrixTest : public ::testing::TestWithParam<Cell> {
 protected:
  void SetUp() override {
    const Cell& cell = GetParam();
    FakeQuarrytideOptions options;
    if (cell.fault == Fault::Refused) {
      std::string origin = FakeService::refused_url("");
      while (!origin.empty() && origin.back() == '/') origin.pop_back();
      options.storage_origin = origin;
    }
    fake_.emplace(options);
    ASSERT_TRUE(fake_->running());
    FakeUser user;
    user.email = "ada@example.com";
    user.password = "pw";
    fake_->add_user(user);
    FakeRoom room;
    room.id = "room-1";
    room.name = "Dailies";
    fake_->add_room(room);
    auto opened = state::SqliteTransferStore::open(dir_ / "state.db");
    ASSERT_TRUE(opened.has_value());
    store_ = std::move(*opened);
    pump_.emplace(clock_, fake_->service());
    // The fake's workers start with its listener, a moment after it is built, and all of them
    // exist once it has answered a request: ask once, then count when the number holds still.
    {
      httplib::Client probe(fake_->origin());
      probe.set_connection_timeout(std::chrono::seconds(30));
      probe.set_read_timeout(std::chrono::seconds(30));
      ASSERT_TRUE(probe.Get("/lanternwick-test-probe")) << "the fake service did not answer";
    }
    threads_before_ = thread_count();
    for (int still = 0; still < 50; ++still) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const std::size_t now = thread_count();
      if (now != threads_before_) still = 0;
      threads_before_ = now;
    }

    api::ApiClientOptions client_options;
    client_options.read_insecure_tls_variable = [] { return std::optional<std::string>(); };
    auto client = api::ApiClient::create(fake_->origin(), std::move(client_options));
    ASSERT_TRUE(client.has_value());
    client->store_account_session(fake_->issue_access_token("ada@example.com"),
                                  fake_->issue_refresh_token("ada@example.com"));
    TransferManagerOptions manager_options;
    manager_options.clock = clock_;
    manager_options.timings.control_plane_poll = std::chrono::milliseconds(10);
    manager_options.timings.put_stall_watchdog = std::chrono::milliseconds(10);
    manager_options.timings.upload_finalization_poll = std::chrono::milliseconds(10);
    // Long enough that the backoff pace of the pump never reaches them on a loaded machine;
    // below the pump's let-go of a held reply.
    manager_options.timings.download_head_timeout = std::chrono::seconds(300);
    manager_options.timings.download_body_timeout = std::chrono::seconds(300);
    DownloadTuning tuning;
    tuning.range_chunk_size = kSegment;
    // One segment or part at a time: the pump's fast pace over a held reply then meets no
    // healthy request beside it.
    tuning.range_workers = 1;
    manager_.emplace(std::move(*client), store_, tuning, net::network_state_channel(),
                     std::move(manager_options));
  }

  void TearDown() override {
    if (manager_) manager_->shutdown();
    manager_.reset();
    fake_->service().release_stalled();
    // Every thread the engine started is gone once it is.
    EXPECT_TRUE(
        eventually([&] { return thread_count() <= threads_before_; }, std::chrono::seconds(10)))
        << "threads before " << threads_before_ << ", after " << thread_count() << ": "
        << thread_names();
    pump_.reset();
  }

  // The download's medium, plan and row; the faults are armed by the caller.
  void prepare_download(std::size_t size) {
    content_ = seeded_bytes(size, size);
    FakeMedia media;
    media.id = "m1";
    media.name = "clip.bin";
    media.content = content_;
    fake_->add_media("room-1", media);
    auto plan = manager_->api().create_download("room-1", std::vector<std::string>{"m1"});
    ASSERT_TRUE(plan.has_value()) << plan.error().display();
    plan_ = std::move(*plan);
    destination_ = dir_ / "clip.bin";
    state::PersistedTransfer row;
    row.id = "t1";
    row.kind = state::TransferKind::Download;
    row.remote_id = plan_.download_id;
    row.media_id = "m1";
    row.room_id = "room-1";
    row.file_name = "clip.bin";
    row.local_path = destination_.string();
    row.total_bytes = size;
    ASSERT_TRUE(store_->save_transfer(row).has_value());
  }

  void start_download(FaultFileOps* ops) {
    auto permits = manager_->reserve_queue_slots(1);
    ASSERT_TRUE(permits.has_value());
    ASSERT_TRUE(manager_->set_control("t1", TransferControl{}).has_value());
    DownloadJob job{"t1",         plan_.download_id, "m1", plan_.manifest.files.at(0),
                    destination_, content_.size()};
    if (ops == nullptr) {
      spawn_download_job(*manager_, std::move(job), std::move(permits->front()));
      return;
    }
    // The job as it runs, with the file system replaced.
    manager_->submit_job(
        "t1", state::TransferKind::Download, std::move(permits->front()),
        [job = std::move(job), ops](JobContext& context) mutable {
          const TransferManager& manager = context.manager();
          const std::stop_token stop = context.stop_token();
          const auto destination = job.destination;
          const auto total = job.expected_bytes;
          detail::run_download_job(
              context, std::move(job),
              [&manager, stop, destination, total, ops](const api::DownloadManifestFile& entry) {
                return download_to_file(manager, "t1", destination, entry.url, total, entry.sha256,
                                        entry.range_supported, stop, *ops);
              });
        });
  }

  void prepare_upload(std::size_t size) {
    content_ = seeded_bytes(size, size);
    source_ = dir_ / "reel.mov";
    {
      std::ofstream out(source_, std::ios::binary);
      out.write(content_.data(), static_cast<std::streamsize>(content_.size()));
    }
    struct stat st {};
    ASSERT_EQ(::lstat(source_.c_str(), &st), 0);
    state::PersistedTransfer row;
    row.id = "t1";
    row.kind = state::TransferKind::Upload;
    row.room_id = "room-1";
    row.file_name = "reel.mov";
    row.local_path = source_.string();
    row.total_bytes = size;
    row.source_modified_ns = *upload_source_modified_ns(st.st_mtim);
    ASSERT_TRUE(store_->save_transfer(row).has_value());
  }

  void start_upload() {
    auto permits = manager_->reserve_queue_slots(1);
    ASSERT_TRUE(permits.has_value());
    ASSERT_TRUE(manager_->set_control("t1", TransferControl{}).has_value());
    auto row = store_->load_transfer("t1");
    ASSERT_TRUE(row && row->has_value());
    manager_->spawn_upload_job(**row, std::nullopt, std::move(permits->front()));
  }

  // Arms the cell's fault on the fake (the disk fault on `ops`).
  void arm(const Cell& cell, FaultFileOps& ops) {
    FakeQuarrytide& fake = *fake_;
    const bool single_put = cell.pipeline == Pipeline::SinglePut;
    const std::string_view put_route =
        single_put ? FakeQuarrytide::kStorageSingle : FakeQuarrytide::kStoragePart;
    if (is_download(cell.pipeline)) {
      FakeMediaFault fault;
      // A single stream asks for a range only when it resumes: a cut first makes it resume.
      const bool needs_resume =
          cell.pipeline == Pipeline::SingleStream &&
          (cell.fault == Fault::WrongRange || cell.fault == Fault::IgnoredRange ||
           cell.fault == Fault::RangeNotSatisfiable);
      if (needs_resume) {
        FakeMediaFault cut;
        cut.cut_after = kCut;
        fake.fault_media_get("m1", cut);
      }
      switch (cell.fault) {
        case Fault::ServerError:
          fault.status = 503;
          break;
        case Fault::RateLimited:
          fault.status = 429;
          fault.retry_after_seconds = 1;
          break;
        case Fault::CutMidBody:
          fault.cut_after = kCut;
          break;
        case Fault::StalledHead:
          fault.stall_head = true;
          break;
        case Fault::StalledBody:
          fault.stall_after = kCut;
          break;
        case Fault::WrongRange:
          fault.content_range = "bytes 0-99/" + std::to_string(content_.size());
          break;
        case Fault::IgnoredRange:
          fault.ignore_range = true;
          break;
        case Fault::RangeNotSatisfiable:
          fault.status = 416;
          break;
        case Fault::ExpiredUrl:
          fault.status = 403;
          break;
        case Fault::Refused:
          return;
        case Fault::DiskFull:
          // The part file's bytes (a ranged download's manifest has its own test below).
          ops.fail(FaultFileOps::Op::pwrite, ENOSPC);
          return;
      }
      fake.fault_media_get("m1", fault);
      return;
    }
    switch (cell.fault) {
      case Fault::ServerError:
        fake.service().script(
            "PUT", put_route,
            storage_reply(503, "ServiceUnavailable", "Please reduce your request rate."));
        break;
      case Fault::RateLimited:
        fake.rate_limit("POST",
                        single_put ? FakeQuarrytide::kUploadInit : FakeQuarrytide::kUploadParts, 1);
        break;
      case Fault::CutMidBody:
        // A 2xx head is the object stored, so a single PUT's cut is of the completion's reply.
        if (single_put) {
          fake.drop_next("POST", FakeQuarrytide::kUploadComplete);
        } else {
          fake.drop_next("PUT", put_route);
        }
        break;
      case Fault::StalledHead:
        fake.hold_next_reply("PUT", put_route);
        break;
      case Fault::StalledBody: {
        // Stored, then a reply whose body stops after its first byte.
        FakeHandler stored = fake.service().handler("PUT", put_route);
        auto left = std::make_shared<std::atomic<int>>(1);
        fake.service().route("PUT", put_route, [stored, left](const FakeRequest& request) {
          FakeReply reply = stored(request);
          if (left->fetch_sub(1) > 0) {
            reply.body = "<stored/>";
            reply.stall_after = 1;
          }
          return reply;
        });
        break;
      }
      case Fault::ExpiredUrl:
        fake.service().script("PUT", put_route,
                              storage_reply(403, "AccessDenied", "Request has expired"));
        break;
      case Fault::Refused:
        break;
      case Fault::WrongRange:
      case Fault::IgnoredRange:
      case Fault::RangeNotSatisfiable:
      case Fault::DiskFull:
        FAIL() << "no such fault of an upload";
    }
  }

  std::vector<state::TransferErrorRecord> errors() {
    auto records = store_->errors_for_transfer("t1");
    EXPECT_TRUE(records.has_value());
    return records.value_or(std::vector<state::TransferErrorRecord>{});
  }

  static std::string object_of(const FakeUpload& session) {
    if (session.object) return *session.object;
    std::string bytes;
    for (const auto& [number, part] : session.parts) bytes += part.bytes;
    return bytes;
  }

  TempDir dir_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::optional<FakeQuarrytide> fake_;
  std::shared_ptr<state::SqliteTransferStore> store_;
  std::optional<Pump> pump_;
  std::optional<TransferManager> manager_;
  std::size_t threads_before_ = 0;
  std::string content_;
  api::CreateDownloadResponse plan_;
  std::filesystem::path destination_;
  std::filesystem::path source_;
};

TEST_P(FaultMatrixTest, EndsAsDocumented) {
  const Cell& cell = GetParam();
  FaultFileOps ops;
  switch (cell.pipeline) {
    case Pipeline::SingleStream:
      prepare_download(kSingleSize);
      break;
    case Pipeline::Ranged:
      prepare_download(kRangedSize);
      break;
    case Pipeline::SinglePut:
      prepare_upload(kPutSize);
      break;
    case Pipeline::Multipart:
      prepare_upload(kMultipartSize);
      break;
  }
  ASSERT_FALSE(HasFatalFailure());
  arm(cell, ops);
  if (is_download(cell.pipeline)) {
    start_download(cell.fault == Fault::DiskFull ? &ops : nullptr);
  } else {
    start_upload();
  }
  ASSERT_TRUE(eventually([&] { return manager_->live_jobs("t1") == 0; })) << "the job did not end";

  auto row = store_->load_transfer("t1");
  ASSERT_TRUE(row && row->has_value());
  const auto records = errors();
  EXPECT_EQ((*row)->state, cell.end) << (*row)->error.value_or("");
  const auto recorded = [&] {
    return std::any_of(records.begin(), records.end(), [&](const state::TransferErrorRecord& r) {
      return r.error_kind == cell.error_kind &&
             r.message.find(cell.error_text) != std::string::npos;
    });
  };
  std::string seen;
  for (const auto& record : records) seen += record.error_kind + ": " + record.message + "\n";
  if (cell.error_kind.empty()) {
    EXPECT_TRUE(records.empty()) << seen;
  } else {
    EXPECT_TRUE(recorded()) << seen;
  }
  if (cell.end == PersistedTransferState::Failed) {
    EXPECT_NE((*row)->error.value_or("").find(cell.error_text), std::string::npos)
        << (*row)->error.value_or("");
  }

  if (is_download(cell.pipeline)) {
    const auto part = partial_download_path(destination_, "t1");
    if (cell.end == PersistedTransferState::Completed) {
      EXPECT_TRUE(read_whole_file(destination_) == content_) << "the destination differs";
      EXPECT_FALSE(std::filesystem::exists(part));
      EXPECT_FALSE(std::filesystem::exists(range_resume::range_manifest_path(part)));
    } else {
      EXPECT_FALSE(std::filesystem::exists(destination_)) << "a failed download left a file";
      // A full disk leaves nothing to resume; any other failure keeps the part for a retry.
      if (cell.error_kind == "disk_full") {
        EXPECT_FALSE(std::filesystem::exists(part));
      }
    }
    EXPECT_FALSE(std::filesystem::exists(
        range_resume::range_manifest_temp_path(range_resume::range_manifest_path(part))));
  } else if (cell.end == PersistedTransferState::Completed) {
    ASSERT_TRUE((*row)->remote_id.has_value());
    const auto session = fake_->upload(*(*row)->remote_id);
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->status, "complete");
    EXPECT_TRUE(object_of(*session) == content_) << "the service's object differs";
    EXPECT_EQ(session->crc32, lanternwick::testing::crc32_hex(content_));
  }
}

constexpr auto kDone = PersistedTransferState::Completed;
constexpr auto kFailed = PersistedTransferState::Failed;

// Faults of a ranged reply (Content-Range, an ignored Range, 416) and of the part file (a full
// disk) have no upload form: an upload sends no Range and writes no local file.
const Cell kCells[] = {
    {Fault::ServerError, Pipeline::SingleStream, kDone, "server", "server error 503"},
    {Fault::ServerError, Pipeline::Ranged, kDone, "server", "server error 503"},
    {Fault::ServerError, Pipeline::SinglePut, kDone, "server", "server error 503"},
    {Fault::ServerError, Pipeline::Multipart, kDone, "", ""},  // the part's own retry
    {Fault::RateLimited, Pipeline::SingleStream, kDone, "server", "server error 429"},
    {Fault::RateLimited, Pipeline::Ranged, kDone, "server", "server error 429"},
    {Fault::RateLimited, Pipeline::SinglePut, kDone, "rate_limited", "rate limited"},
    {Fault::RateLimited, Pipeline::Multipart, kDone, "rate_limited", "rate limited"},
    {Fault::CutMidBody, Pipeline::SingleStream, kDone, "network", "network error"},
    {Fault::CutMidBody, Pipeline::Ranged, kDone, "network", "network error"},
    {Fault::CutMidBody, Pipeline::SinglePut, kDone, "network", "network error"},
    {Fault::CutMidBody, Pipeline::Multipart, kDone, "", ""},
    {Fault::StalledHead, Pipeline::SingleStream, kDone, "network",
     "download response headers timed out"},
    {Fault::StalledHead, Pipeline::Ranged, kDone, "network", "download response headers timed out"},
    {Fault::StalledHead, Pipeline::SinglePut, kDone, "network", "upload made no progress"},
    {Fault::StalledHead, Pipeline::Multipart, kDone, "", ""},
    {Fault::StalledBody, Pipeline::SingleStream, kDone, "network",
     "download response body timed out"},
    {Fault::StalledBody, Pipeline::Ranged, kDone, "network", "download response body timed out"},
    // A 2xx head is the whole answer of a PUT: a reply body that stops holds nothing up.
    {Fault::StalledBody, Pipeline::SinglePut, kDone, "", ""},
    {Fault::StalledBody, Pipeline::Multipart, kDone, "", ""},
    // A wrong Content-Range is not retried; the part file stays for a retry of the transfer.
    {Fault::WrongRange, Pipeline::SingleStream, kFailed, "server", "invalid Content-Range"},
    {Fault::WrongRange, Pipeline::Ranged, kFailed, "server", "invalid Content-Range"},
    // A refused resume starts again from byte 0 within the attempt; a segment cannot.
    {Fault::IgnoredRange, Pipeline::SingleStream, kDone, "stale_resume",
     "stale partial download discarded; restarting from zero"},
    {Fault::IgnoredRange, Pipeline::Ranged, kFailed, "server", "server ignored a partial Range"},
    {Fault::RangeNotSatisfiable, Pipeline::SingleStream, kDone, "stale_resume",
     "stale partial download discarded; restarting from zero"},
    {Fault::RangeNotSatisfiable, Pipeline::Ranged, kFailed, "server", "server error 416"},
    // A download renews its URL without spending an attempt, a part is signed again; a single
    // PUT's refusal is not retried (a retry of the transfer resumes from the session's status).
    {Fault::ExpiredUrl, Pipeline::SingleStream, kDone, "", ""},
    {Fault::ExpiredUrl, Pipeline::Ranged, kDone, "", ""},
    {Fault::ExpiredUrl, Pipeline::SinglePut, kFailed, "server",
     "server error 403: AccessDenied: Request has expired"},
    {Fault::ExpiredUrl, Pipeline::Multipart, kDone, "", ""},
    {Fault::Refused, Pipeline::SingleStream, kFailed, "network", "network error"},
    {Fault::Refused, Pipeline::Ranged, kFailed, "network", "network error"},
    {Fault::Refused, Pipeline::SinglePut, kFailed, "network", "network error"},
    {Fault::Refused, Pipeline::Multipart, kFailed, "network", "network error"},
    {Fault::DiskFull, Pipeline::SingleStream, kFailed, "disk_full",
     "disk full: write chunk failed"},
    {Fault::DiskFull, Pipeline::Ranged, kFailed, "disk_full", "disk full"},
};

INSTANTIATE_TEST_SUITE_P(Cells, FaultMatrixTest, ::testing::ValuesIn(kCells), [](const auto& info) {
  std::ostringstream name;
  name << info.param;
  return name.str();
});

// A ranged download whose manifest cannot be written fails (io, as that path reports a full
// disk) and keeps what it has; retried once there is room, it completes with nothing beside the
// file: no part file, no manifest, and no temporary file of the failed manifest write.
class ManifestWriteFaultTest : public FaultMatrixTest {};

TEST_P(ManifestWriteFaultTest, FailsClearlyThenARetryLeavesNothingBesideTheFile) {
  prepare_download(kRangedSize);
  ASSERT_FALSE(HasFatalFailure());
  FaultFileOps ops;
  ops.fail(FaultFileOps::Op::write, ENOSPC, 1);
  start_download(&ops);
  ASSERT_TRUE(eventually([&] { return manager_->live_jobs("t1") == 0; }));
  auto row = store_->load_transfer("t1");
  ASSERT_TRUE(row && row->has_value());
  EXPECT_EQ((*row)->state, PersistedTransferState::Failed);
  EXPECT_EQ((*row)->error, "io error: write range resume metadata failed: No space left on device");
  EXPECT_FALSE(std::filesystem::exists(destination_));

  auto retried = manager_->retry_transfer(**row);
  ASSERT_TRUE(retried.has_value()) << retried.error().display();
  EXPECT_TRUE(*retried);
  ASSERT_TRUE(eventually([&] { return manager_->live_jobs("t1") == 0; }));
  row = store_->load_transfer("t1");
  ASSERT_TRUE(row && row->has_value());
  EXPECT_EQ((*row)->state, PersistedTransferState::Completed) << (*row)->error.value_or("");
  EXPECT_TRUE(read_whole_file(destination_) == content_);
  const auto part = partial_download_path(destination_, "t1");
  const auto manifest = range_resume::range_manifest_path(part);
  EXPECT_FALSE(std::filesystem::exists(part));
  EXPECT_FALSE(std::filesystem::exists(manifest));
  EXPECT_FALSE(std::filesystem::exists(range_resume::range_manifest_temp_path(manifest)));
}

INSTANTIATE_TEST_SUITE_P(Ranged, ManifestWriteFaultTest,
                         ::testing::Values(Cell{Fault::DiskFull, Pipeline::Ranged,
                                                PersistedTransferState::Failed, "io", ""}));

}  // namespace
}  // namespace lanternwick::transfer
