// Crash safety of the whole engine: every pipeline at once (a single-stream download, a ranged
// download, a single-PUT upload, a multipart upload) runs in a child process
// (lanternwick_engine_child) against the fake service and object storage in this process, and is
// killed with SIGKILL at scheduled moments. A new process over the same store and folders then
// runs restart recovery and the retry of every candidate; it may be killed again, and the last one
// runs to the end. Checked afterwards: every file's bytes, every row's state, the service's
// objects, the database's integrity and what is left in the folders.
//
// The schedule of kill points is pseudo-random from one seed, printed with every run; set
// LANTERNWICK_CRASH_SEED to replay a run, LANTERNWICK_CRASH_ROUNDS to run more rounds (12 or
// more, and on until 20 processes were killed).

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/range_resume/manifest_file.h"
#include "core/state/records.h"
#include "core/state/sqlite_store.h"
#include "core/transfer/queue/partial_download_path.h"
#include "core/transfer/upload/put/upload_source.h"
#include "tests/support/fake_quarrytide.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

extern char** environ;

namespace lanternwick::transfer {
namespace {

using lanternwick::testing::read_whole_file;
using lanternwick::testing::seeded_bytes;
using lanternwick::testing::sqlite_integrity_check;
using lanternwick::testing::write_whole_file;

using lanternwick::testing::FakeMedia;
using lanternwick::testing::FakeMediaFault;
using lanternwick::testing::FakeQuarrytide;
using lanternwick::testing::FakeQuarrytideOptions;
using lanternwick::testing::FakeRoom;
using lanternwick::testing::FakeUpload;
using lanternwick::testing::FakeUser;
using lanternwick::testing::TempDir;
using state::PersistedTransferState;
using state::TransferKind;

constexpr std::uint64_t kSegment = 8u << 20;  // the child's segment size
constexpr std::uint64_t kPiece = 4u << 20;    // the size of one request inside a segment
constexpr std::size_t kSingleSize = 2u << 20;
constexpr std::size_t kRangedSize = 3 * kSegment;             // three segments, two workers
constexpr std::size_t kSmallUpload = 1u << 20;                // one PUT
constexpr std::size_t kLargeUpload = 2 * (5u << 20) + 12345;  // three parts of 5 MiB
constexpr std::string_view kUserFile = "the user's own notes, never to be touched\n";
constexpr std::string_view kUserClip = "a clip the user saved under the same name meanwhile\n";

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoull(text, nullptr, 0);
}

// Where a child is killed: at a moment the fake service holds (or simply after some time), then at
// once or a few milliseconds after the hold is let go.
enum class Gate {
  Time,            // some milliseconds after the start
  PlanReply,       // planning: the batch exists on the service, its reply is held
  ManifestReply,   // a retried download's plan request
  SingleBody,      // mid-body of the single-stream download
  RangedNextHead,  // between segments: the last segment's head is held
  RangedBody,      // mid-body of one segment
  InitReply,       // an upload session exists on the service, its reply is held
  SignReply,       // part URLs signed, the reply held
  PartPut,         // a part is stored, its ETag reply held
  SinglePut,       // the whole object is stored, the reply held
  CompleteReply,   // the completion is accepted, the reply held
  StatusReply,     // finalization: a status poll held
};

const char* gate_name(Gate gate) {
  switch (gate) {
    case Gate::Time:
      return "time";
    case Gate::PlanReply:
      return "plan-reply";
    case Gate::ManifestReply:
      return "retry-manifest-reply";
    case Gate::SingleBody:
      return "single-stream-body";
    case Gate::RangedNextHead:
      return "between-segments";
    case Gate::RangedBody:
      return "segment-body";
    case Gate::InitReply:
      return "upload-init-reply";
    case Gate::SignReply:
      return "part-sign-reply";
    case Gate::PartPut:
      return "part-put-reply";
    case Gate::SinglePut:
      return "single-put-reply";
    case Gate::CompleteReply:
      return "complete-reply";
    case Gate::StatusReply:
      return "finalization-status-reply";
  }
  return "?";
}

struct KillPoint {
  Gate gate = Gate::Time;
  std::uint64_t parameter = 0;  // a delay, a byte offset or a segment, by gate
  int after_release_ms = -1;    // -1: killed while held; else released, then killed this late
};

std::string describe(const KillPoint& point) {
  std::string text =
      std::string(gate_name(point.gate)) + "(" + std::to_string(point.parameter) + ")";
  if (point.after_release_ms >= 0)
    text += "+release+" + std::to_string(point.after_release_ms) + "ms";
  return text;
}

struct Contents {
  std::string single = seeded_bytes(kSingleSize, 0x51);
  std::string ranged = seeded_bytes(kRangedSize, 0x52);
  std::string small = seeded_bytes(kSmallUpload, 0x53);
  std::string large = seeded_bytes(kLargeUpload, 0x54);
};

const Contents& contents() {
  static const Contents kContents;
  return kContents;
}

// One round: a fresh service, store and folders with the four transfers.
class Round {
 public:
  Round() : fake_(options()) {
    FakeUser user;
    user.email = "ada@example.com";
    user.password = "pw";
    fake_.add_user(user);
    FakeRoom room;
    room.id = "room-1";
    room.name = "Dailies";
    fake_.add_room(room);
    single_ = fake_.add_media("room-1", media("clip.bin", contents().single));
    ranged_ = fake_.add_media("room-1", media("reel.bin", contents().ranged));
    std::filesystem::create_directories(downloads_);
    std::filesystem::create_directories(sources_);
    write_whole_file(downloads_ / "notes.txt", kUserFile);
    write_whole_file(sources_ / "small.mov", contents().small);
    write_whole_file(sources_ / "large.mov", contents().large);
    seed_uploads();
  }

  static FakeMedia media(std::string name, std::string content) {
    FakeMedia media;
    media.name = std::move(name);
    media.content = std::move(content);
    return media;
  }

  static FakeQuarrytideOptions options() {
    FakeQuarrytideOptions options;
    options.finalizing_polls = 2;
    return options;
  }

  FakeQuarrytide& fake() { return fake_; }

  // Holds the fake at `point` (nothing for a timed kill).
  void arm(const KillPoint& point) {
    switch (point.gate) {
      case Gate::Time:
        break;
      case Gate::PlanReply:
        fake_.hold_next_reply("POST", FakeQuarrytide::kDownloadCreate);
        break;
      case Gate::ManifestReply:
        fake_.hold_next_reply("GET", FakeQuarrytide::kDownloadManifest);
        break;
      case Gate::SingleBody: {
        FakeMediaFault stall;
        stall.stall_after = point.parameter % kSingleSize;
        fake_.fault_media_get(single_, stall);
        break;
      }
      case Gate::RangedNextHead: {
        FakeMediaFault stall;
        stall.when_range = piece_range(2);
        stall.stall_head = true;
        fake_.fault_media_get(ranged_, stall);
        break;
      }
      case Gate::RangedBody: {
        FakeMediaFault stall;
        stall.when_range = piece_range(point.parameter % 3);
        stall.stall_after = (point.parameter >> 2) % kPiece;
        fake_.fault_media_get(ranged_, stall);
        break;
      }
      case Gate::InitReply:
        fake_.hold_next_reply("POST", FakeQuarrytide::kUploadInit);
        break;
      case Gate::SignReply:
        fake_.hold_next_reply("POST", FakeQuarrytide::kUploadParts);
        break;
      case Gate::PartPut:
        fake_.hold_next_reply("PUT", FakeQuarrytide::kStoragePart);
        break;
      case Gate::SinglePut:
        fake_.hold_next_reply("PUT", FakeQuarrytide::kStorageSingle);
        break;
      case Gate::CompleteReply:
        fake_.hold_next_reply("POST", FakeQuarrytide::kUploadComplete);
        break;
      case Gate::StatusReply:
        fake_.hold_next_reply("GET", FakeQuarrytide::kUploadStatus);
        break;
    }
  }

  // Runs one child; kills it at `point` unless it ends first. Answers whether it was killed.
  bool run_and_kill(bool start, const KillPoint& point) {
    arm(point);
    const pid_t pid = spawn(start);
    if (pid <= 0) return false;
    bool reached = true;
    if (point.gate == Gate::Time) {
      reached = !exited_within(pid, std::chrono::milliseconds(point.parameter));
    } else {
      reached = wait_for_hold(pid);
      if (reached && point.after_release_ms >= 0) {
        fake_.service().release_stalled();
        reached = !exited_within(pid, std::chrono::milliseconds(point.after_release_ms));
      }
    }
    if (!reached && reaped_) {
      fake_.service().release_stalled();
      return false;
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    fake_.service().release_stalled();
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  // The last process: recovery and retries, every hold let go at once, run to its end.
  int run_to_end() {
    std::atomic<bool> done{false};
    std::thread releaser([&] {
      while (!done) {
        fake_.service().release_stalled();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    const pid_t pid = spawn(false);
    int status = -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (pid > 0) {
      if (::waitpid(pid, &status, WNOHANG) == pid) break;
      if (std::chrono::steady_clock::now() > until) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the last process did not end";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    done = true;
    releaser.join();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // While no process runs, the user saves a file of their own where the single-stream download
  // is going (when it is not there yet). Answers whether they did.
  bool user_claims_single_destination() {
    auto opened = state::SqliteTransferStore::open(db_);
    if (!opened) return false;
    auto rows = (*opened)->list_transfers();
    if (!rows) return false;
    for (const auto& row : *rows) {
      if (row.media_id != single_ || std::filesystem::exists(row.local_path)) continue;
      write_whole_file(row.local_path, kUserClip);
      claimed_ = row.local_path;
      return true;
    }
    return false;
  }

  // Everything the crashes must not have broken.
  void verify() {
    EXPECT_EQ(sqlite_integrity_check(db_), "ok");
    auto opened = state::SqliteTransferStore::open(db_);
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    auto& store = **opened;
    auto rows = store.list_transfers();
    ASSERT_TRUE(rows.has_value());

    std::set<std::filesystem::path> expected_files = {downloads_ / "notes.txt"};
    std::set<std::string> referenced_jobs;
    std::size_t uploads = 0;
    for (const auto& row : *rows) {
      SCOPED_TRACE(row.file_name + " " + row.id);
      if (row.job_id) referenced_jobs.insert(*row.job_id);
      if (claimed_ && row.local_path == claimed_->string()) {
        // The user's file stands; the download gives up with a clear error and no part file.
        expected_files.insert(*claimed_);
        EXPECT_EQ(row.state, PersistedTransferState::Failed);
        EXPECT_EQ(row.error.value_or(""),
                  "invalid input: download destination already exists: " + claimed_->string());
        EXPECT_EQ(read_whole_file(*claimed_), kUserClip);
        continue;
      }
      EXPECT_EQ(row.state, PersistedTransferState::Completed) << row.error.value_or("");
      if (row.kind == TransferKind::Download) {
        const std::string& want = row.media_id == single_ ? contents().single : contents().ranged;
        const std::filesystem::path destination = row.local_path;
        expected_files.insert(destination);
        EXPECT_EQ(lanternwick::testing::sha256_hex(read_whole_file(destination)),
                  lanternwick::testing::sha256_hex(want));
        EXPECT_EQ(row.transferred_bytes, want.size());
      } else {
        ++uploads;
        const std::string& want =
            row.file_name == "small.mov" ? contents().small : contents().large;
        ASSERT_TRUE(row.remote_id.has_value());
        const auto session = fake_.upload(*row.remote_id);
        ASSERT_TRUE(session.has_value());
        EXPECT_EQ(session->status, "complete");
        EXPECT_TRUE(object_of(*session) == want) << "the service's object differs";
        EXPECT_EQ(session->crc32, lanternwick::testing::crc32_hex(want));
      }
    }
    EXPECT_EQ(uploads, 2u);
    EXPECT_EQ(read_whole_file(downloads_ / "notes.txt"), kUserFile);

    // Nothing else beside the files: no part file, manifest or temporary file.
    for (const auto& entry : std::filesystem::directory_iterator(downloads_)) {
      EXPECT_TRUE(expected_files.contains(entry.path())) << "left behind: " << entry.path();
    }
    // Every job row still names a transfer.
    auto jobs = store.list_transfer_jobs();
    ASSERT_TRUE(jobs.has_value());
    for (const auto& job : *jobs) {
      EXPECT_TRUE(referenced_jobs.contains(job.id)) << "orphan job " << job.id;
    }
    // Each file reached the room once: one finished session per file, with its bytes.
    std::map<std::string, int> finished;
    for (const auto& session : fake_.uploads()) {
      if (session.status != "complete" && session.status != "finalizing") continue;
      ++finished[session.file_name];
      const std::string& want =
          session.file_name == "small.mov" ? contents().small : contents().large;
      EXPECT_TRUE(object_of(session) == want) << session.file_name << " on the service differs";
      EXPECT_EQ(session.crc32, lanternwick::testing::crc32_hex(want)) << session.file_name;
    }
    EXPECT_EQ(finished["small.mov"], 1);
    EXPECT_EQ(finished["large.mov"], 1);
  }

 private:
  // The first piece request of segment `index` (segments are fetched in 4 MiB pieces).
  static std::string piece_range(std::uint64_t index) {
    return "bytes=" + std::to_string(index * kSegment) + "-" +
           std::to_string(index * kSegment + kPiece - 1);
  }

  static std::string object_of(const FakeUpload& session) {
    if (session.object) return *session.object;
    std::string bytes;
    for (const auto& [number, part] : session.parts) bytes += part.bytes;
    return bytes;
  }

  void seed_uploads() {
    auto opened = state::SqliteTransferStore::open(db_);
    ASSERT_TRUE(opened.has_value());
    auto& store = **opened;
    state::PersistedTransferJob job;
    job.id = "00000000-0000-4000-8000-0000000000aa";
    job.kind = TransferKind::Upload;
    job.room_id = "room-1";
    job.label = "Uploads";
    job.folder_path = "incoming";
    ASSERT_TRUE(store.save_transfer_job(job).has_value());
    int serial = 0;
    for (const char* name : {"small.mov", "large.mov"}) {
      const auto path = sources_ / name;
      struct stat st {};
      ASSERT_EQ(::lstat(path.c_str(), &st), 0);
      state::PersistedTransfer row;
      row.id = "00000000-0000-4000-8000-00000000000" + std::to_string(++serial);
      row.kind = TransferKind::Upload;
      row.job_id = job.id;
      row.room_id = "room-1";
      row.file_name = name;
      row.local_path = path.string();
      row.total_bytes = static_cast<std::uint64_t>(st.st_size);
      row.source_modified_ns = *upload_source_modified_ns(st.st_mtim);
      row.state = PersistedTransferState::Queued;
      ASSERT_TRUE(store.save_transfer(row).has_value());
    }
  }

  pid_t spawn(bool start) {
    reaped_ = false;
    std::vector<std::string> args = {LANTERNWICK_ENGINE_CHILD, db_.string(), fake_.origin()};
    if (start) {
      args.insert(args.end(), {"start", "room-1", downloads_.string(), single_, ranged_});
    } else {
      args.emplace_back("recover");
    }
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back("LANTERNWICK_CHILD_ACCESS_TOKEN=" + fake_.issue_access_token("ada@example.com"));
    env.push_back("LANTERNWICK_CHILD_REFRESH_TOKEN=" +
                  fake_.issue_refresh_token("ada@example.com"));
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
    return pid;
  }

  // True when the child ended on its own within `limit` (it is then reaped).
  bool exited_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    do {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        reaped_ = true;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }

  // Waits until the fake holds a reply for the child (false when the child ended first or the hold
  // never came within two seconds: the work was already past that point).
  bool wait_for_hold(pid_t pid) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
      if (fake_.service().wait_for_stalled(1, std::chrono::milliseconds(2))) return true;
      if (exited_within(pid, std::chrono::milliseconds(1))) return false;
    }
    return false;
  }

  FakeQuarrytide fake_;
  TempDir dir_;
  std::filesystem::path db_ = dir_ / "state.db";
  std::filesystem::path downloads_ = dir_ / "downloads";
  std::filesystem::path sources_ = dir_ / "sources";
  std::string single_;
  std::string ranged_;
  bool reaped_ = false;
  std::optional<std::filesystem::path> claimed_;
};

// The kill points of the first process, each used at least once in a run of 11 rounds or more.
constexpr Gate kStartGates[] = {Gate::Time,           Gate::PlanReply,  Gate::SingleBody,
                                Gate::RangedNextHead, Gate::RangedBody, Gate::InitReply,
                                Gate::SignReply,      Gate::PartPut,    Gate::SinglePut,
                                Gate::CompleteReply,  Gate::StatusReply};
// The kill points of a recovering process.
constexpr Gate kRecoverGates[] = {Gate::Time,       Gate::ManifestReply, Gate::SingleBody,
                                  Gate::RangedBody, Gate::PartPut,       Gate::CompleteReply};

KillPoint pick(std::mt19937_64& random, Gate gate) {
  KillPoint point;
  point.gate = gate;
  point.parameter = gate == Gate::Time ? 5 + random() % 200 : random();
  // Half the held kills let the hold go first, so that the process dies a moment later: in the
  // middle of a manifest write, a verification, a commit or a completion.
  if (gate != Gate::Time && random() % 2 == 0)
    point.after_release_ms = static_cast<int>(random() % 25);
  return point;
}

TEST(EngineCrashTest, KilledAtSeededMomentsOfEveryPipelineThenRecoveredWithNothingLost) {
  ASSERT_TRUE(FakeQuarrytide().running());
  const std::uint64_t seed = env_number("LANTERNWICK_CRASH_SEED", std::random_device{}());
  // At least every start kill point once, then on until 20 processes were killed (a recovering
  // process may finish before its kill point comes), within a bound.
  const std::uint64_t rounds =
      std::max<std::uint64_t>(env_number("LANTERNWICK_CRASH_ROUNDS", 12), std::size(kStartGates));
  constexpr std::size_t kKills = 20;
  const std::uint64_t most_rounds = rounds + kKills;
  std::cout << "crash schedule seed " << seed << " (LANTERNWICK_CRASH_SEED), " << rounds
            << " rounds or more" << std::endl;
  RecordProperty("crash_seed", std::to_string(seed));
  std::mt19937_64 random(seed);
  std::vector<Gate> order(std::begin(kStartGates), std::end(kStartGates));
  std::shuffle(order.begin(), order.end(), random);

  std::size_t kills = 0;
  for (std::uint64_t i = 0; i < most_rounds && (i < rounds || kills < kKills); ++i) {
    const KillPoint first = pick(random, order[i % order.size()]);
    const KillPoint second = pick(random, kRecoverGates[random() % std::size(kRecoverGates)]);
    const bool claim = random() % 3 == 0;
    const std::string plan = "seed " + std::to_string(seed) + " round " + std::to_string(i) +
                             ": start killed at " + describe(first) +
                             (claim ? ", the user takes the clip's name" : "") +
                             ", recovery killed at " + describe(second);
    std::cout << plan << std::endl;
    SCOPED_TRACE(plan);
    Round round;
    ASSERT_TRUE(round.fake().running());
    kills += round.run_and_kill(true, first) ? 1 : 0;
    const bool claimed = claim && round.user_claims_single_destination();
    kills += round.run_and_kill(false, second) ? 1 : 0;
    // The last process answers 1 when a row is not completed, as the claimed download is not.
    EXPECT_EQ(round.run_to_end(), claimed ? 1 : 0) << "the last process left unfinished work";
    round.verify();
    if (::testing::Test::HasFatalFailure()) return;
  }
  std::cout << kills << " kills" << std::endl;
  EXPECT_GE(kills, kKills);
}

}  // namespace
}  // namespace lanternwick::transfer
