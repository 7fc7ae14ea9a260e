// Requeueing 10,000 stopped downloads of one batch: the retry button, and the resume of
// interrupted transfers when a session is restored at start-up.
//
// Each run builds the application state headless over the test suites' fake service (the command
// harness: real store, real engine, the fake on loopback), seeds one download batch of 10,000
// media and its 10,000 stored transfers, holds every download-gate permit (so the requeued jobs
// park in the gate, as they do behind running downloads) and times one command through the
// dispatcher, as the front end calls it:
//   - retry_all_failed over 10,000 failed downloads (an account session is held);
//   - restore_session with 10,000 transfers the last process left unfinished (failed with the
//     restart text) and a stored refresh token: the token refresh, then the resume.
// Plan requests (GET downloads/{id}/manifest) are counted at the fake. Beside each run, its peer:
// the enqueue of the same count of uploads as bench_queue makes it (rows saved, slots, controls,
// jobs into the gate), into a fresh store and manager in the same temporary folder. Medians of 3
// runs. Targets: each at most 3 x that enqueue; exactly one plan request per run.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/state/app_state.h"
#include "bench/bench_enqueue.h"
#include "bench/bench_support.h"
#include "core/auth/auth_service.h"
#include "core/net/network_state.h"
#include "core/state/sqlite_store.h"
#include "tests/support/command_harness.h"

namespace lanternwick::bench {
namespace {

using testing::CommandHarness;
using testing::FakeQuarrytide;

constexpr std::size_t kFiles = 10000;
constexpr int kRuns = 3;
constexpr double kTargetRatio = 3.0;
constexpr const char* kEmail = "ada@example.com";

enum class Scene { kRetry, kRestore };

struct Run {
  double seconds = 0;
  std::size_t plan_requests = 0;
  std::string answer;
};

// One harness with its batch seeded; the permits outlive the engine, so no parked job starts.
class Fixture {
 public:
  explicit Fixture(Scene scene) {
    while (auto permit = harness_.state().transfers.download_gate().try_acquire()) {
      held_.push_back(std::move(*permit));
    }
    testing::FakeUser user;
    user.id = "u1";
    user.email = kEmail;
    user.password = "pw";
    harness_.service().add_user(user);
    testing::FakeRoom room;
    room.id = "room-1";
    room.name = "Dailies";
    harness_.service().add_room(room);
    auto& api = harness_.state().api;
    api.store_account_session(harness_.service().issue_access_token(kEmail),
                              harness_.service().issue_refresh_token(kEmail));

    std::vector<std::string> media;
    media.reserve(kFiles);
    for (std::size_t i = 0; i < kFiles; ++i) {
      testing::FakeMedia medium;
      medium.name = "A001_C" + std::to_string(i) + ".mov";
      medium.content = "0123456789";
      media.push_back(harness_.service().add_media("room-1", medium));
    }
    auto created = api.create_download("room-1", media);
    if (!created) die("create download", created.error().display());

    std::vector<state::PersistedTransfer> rows;
    rows.reserve(kFiles);
    for (std::size_t i = 0; i < kFiles; ++i) {
      state::PersistedTransfer row;
      row.id = "transfer-" + std::to_string(i);
      row.kind = state::TransferKind::Download;
      row.room_id = "room-1";
      row.remote_id = created->download_id;
      row.media_id = media[i];
      row.file_name = "A001_C" + std::to_string(i) + ".mov";
      row.local_path = (harness_.data_dir() / "dl" / row.file_name).native();
      row.total_bytes = 10;
      row.state = state::PersistedTransferState::Failed;
      row.error = scene == Scene::kRestore ? std::string(app::kRestartText)
                                           : std::string("network error: connection reset");
      rows.push_back(std::move(row));
    }
    auto saved = harness_.state().store->save_transfers(rows);
    if (!saved) die("seed transfers", saved.error().display());

    if (scene == Scene::kRestore) {
      // A restart: no session in memory, the refresh token in the secret store.
      api.clear_session();
      harness_.secrets().values[std::string(auth::kRefreshTokenKey)] =
          harness_.service().issue_refresh_token(kEmail);
      harness_.secrets().values[std::string(auth::kRefreshTokenOriginKey)] =
          harness_.service().origin();
    }
  }

  Run run(std::string_view command) {
    Run run;
    testing::CommandReply reply;
    run.seconds = time_seconds([&] { reply = harness_.call(command); });
    if (!reply.ok) die(std::string(command), reply.json);
    run.answer = reply.json;
    run.plan_requests =
        harness_.service().requests_to("GET", FakeQuarrytide::kDownloadManifest).size();
    return run;
  }

 private:
  [[noreturn]] static void die(const std::string& what, const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", what.c_str(), why.c_str());
    std::exit(1);
  }

  std::vector<transfer::ConcurrencyPermit> held_;
  CommandHarness harness_;
};

// The peer: an enqueue of kFiles uploads into a fresh store and manager.
double time_enqueue() {
  BenchTempDir dir;
  auto store = state::SqliteTransferStore::open(dir.path() / "state.db");
  if (!store) die_on("open store", store.error());
  auto client = api::ApiClient::create("http://127.0.0.1:9");
  if (!client) die_on("api client", client.error());
  transfer::TransferManager manager(std::move(*client), *store, transfer::DownloadTuning{},
                                    net::network_state_channel());
  const double seconds = time_seconds([&] { (void)enqueue_uploads(manager, **store, kFiles); });
  manager.shutdown();
  return seconds;
}

void scene(Scene which, std::string_view command, const char* title) {
  std::vector<double> times, peers;
  std::vector<std::size_t> requests;
  std::string answer;
  for (int i = 0; i < kRuns; ++i) {
    peers.push_back(time_enqueue());
    Fixture fixture(which);
    const Run run = fixture.run(command);
    times.push_back(run.seconds);
    requests.push_back(run.plan_requests);
    answer = run.answer;
  }
  const double t = median(times);
  const double p = median(peers);
  bool one_each = true;
  for (std::size_t n : requests) one_each = one_each && n == 1;
  std::printf("%s, median of %d runs\n", title, kRuns);
  std::printf("  %-28s %8.3f s\n", std::string(command).c_str(), t);
  std::printf("  %-28s %8.3f s\n", "enqueue of 10,000 (peer)", p);
  print_ratio("ratio", t, p, kTargetRatio);
  std::printf("  %-28s %8zu     (target exactly 1 in every run: %s)\n", "plan requests",
              requests.front(), one_each ? "met" : "MISSED");
  std::printf("  %-28s %s\n", "answer (last run)", answer.c_str());
}

}  // namespace
}  // namespace lanternwick::bench

int main() {
  using namespace lanternwick::bench;
  scene(Scene::kRetry, "retry_all_failed",
        "retry_all_failed of 10,000 failed downloads of one batch");
  scene(Scene::kRestore, "restore_session",
        "restore_session with 10,000 interrupted downloads of one batch");
  return 0;
}
