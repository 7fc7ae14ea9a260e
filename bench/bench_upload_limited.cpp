// A multipart upload under an upload limit, as a user sets one: 200 MB in 16 MiB parts at 2 MB/s
// (the settings' upload limit) through the engine to the test suites' fake service, which is also
// the object store here (so it knows which parts it holds when the upload is resumed). Two runs:
//   1. straight through: its time against size / limit, target <= 1.05;
//   2. paused at 30 % (2 s, then resumed) and quit at 65 % (the manager shut down as at an
//      application exit, a new one started over the same store): the bytes each loses (sent
//      before it less the parts the service holds), target <= 10 s of sending at the limit each;
//      the bytes the restart starts from against the parts held at the quit, target >= held; and,
//      after the resume, how long the count of the progress events stands still (the drawer
//      takes the speed off a count that stands still for 5 s, "Idle"), target < 5 s, beside the
//      time the part lost by the pause takes to reach the count sent before it again.
// One run each: the times are set by the limit, not by the machine.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "bench/bench_fake_service.h"
#include "bench/bench_support.h"
#include "core/api/client.h"
#include "core/net/network_state.h"
#include "core/state/sqlite_store.h"
#include "core/transfer/queue/transfer_manager.h"
#include "core/transfer/upload/put/upload_source.h"
#include "tests/support/fake_quarrytide.h"

namespace lanternwick::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kFileBytes = 200'000'000;
constexpr std::uint64_t kPartBytes = 16ull << 20;
constexpr std::uint64_t kLimit = 2'000'000;
constexpr double kTimeTarget = 1.05;
constexpr double kLostTarget = 10.0;  // seconds of sending at the limit
constexpr double kStillTarget = 5.0;
constexpr std::string_view kEmail = "bench@example.com";
constexpr std::string_view kRoom = "bench-room";

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "bench_upload_limited: %s\n", message.c_str());
  std::exit(1);
}

// One engine over the store in `dir`, with the upload limit set.
class Engine {
 public:
  Engine(testing::FakeQuarrytide& fake, std::shared_ptr<state::TransferStore> store)
      : store_(std::move(store)) {
    auto client = api::ApiClient::create(fake.origin());
    if (!client) die("client: " + client.error().display());
    client->store_account_session(fake.issue_access_token(kEmail),
                                  fake.issue_refresh_token(kEmail));
    manager_.emplace(std::move(*client), store_, transfer::DownloadTuning{},
                     net::network_state_channel());
    transfer::TransferSettings settings = manager_->settings();
    settings.upload_bandwidth_limit_bps = kLimit;
    manager_->update_settings(settings);
    progress_.emplace(manager_->subscribe());
  }
  ~Engine() { quit(); }

  void quit() {
    if (manager_) manager_->shutdown();
    progress_.reset();
    manager_.reset();
  }
  transfer::TransferManager& manager() { return *manager_; }

  void start(const state::PersistedTransfer& row) {
    auto slots = manager_->reserve_queue_slots(1);
    if (!slots) die("queue slot: " + slots.error().display());
    if (auto set = manager_->set_control(row.id, {}); !set) die(set.error().display());
    manager_->spawn_upload_job(row, std::nullopt, std::move(slots->front()));
  }
  bool live(const std::string& id) { return manager_->live_jobs(id) != 0; }

  // Takes the running progress events that came in: the newest count, and when it last grew.
  void take_progress(const std::string& id) {
    for (auto got = progress_->try_recv(); got.value || got.lagged > 0;
         got = progress_->try_recv()) {
      if (!got.value || got.value->transfer_id != id) continue;
      if (got.value->state != transfer::TransferProgressState::Running) continue;
      if (!first_sent) first_sent = got.value->bytes_transferred;
      if (got.value->bytes_transferred > sent) rose = Clock::now();
      sent = got.value->bytes_transferred;
    }
  }

  std::uint64_t sent = 0;
  Clock::time_point rose = Clock::now();    // when the count last grew
  std::optional<std::uint64_t> first_sent;  // the first running count of this engine

 private:
  std::shared_ptr<state::TransferStore> store_;
  std::optional<transfer::TransferManager> manager_;
  std::optional<decltype(std::declval<transfer::TransferManager&>().subscribe())> progress_;
};

state::PersistedTransfer queue_row(state::TransferStore& store, const std::filesystem::path& file,
                                   const std::string& id) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) die("cannot stat the source");
  state::PersistedTransfer row;
  row.id = id;
  row.kind = state::TransferKind::Upload;
  row.room_id = std::string(kRoom);
  row.file_name = file.filename().string();
  row.local_path = file.string();
  row.total_bytes = static_cast<std::uint64_t>(st.st_size);
  row.source_modified_ns = *transfer::upload_source_modified_ns(st.st_mtim);
  row.state = state::PersistedTransferState::Queued;
  if (auto saved = store.save_transfer(row); !saved) die(saved.error().display());
  return row;
}

state::PersistedTransfer stored_row(state::TransferStore& store, const std::string& id) {
  auto row = store.load_transfer(id);
  if (!row || !*row) die("the upload row is gone");
  return **row;
}

void expect_completed(state::TransferStore& store, const std::string& id) {
  const auto row = stored_row(store, id);
  if (row.state != state::PersistedTransferState::Completed) {
    die("the upload ended " + std::string(state::to_text(row.state)) + ": " +
        row.error.value_or(""));
  }
}

// Waits (polling the progress) until `done` holds.
template <class Done>
void wait_until(Engine& engine, const std::string& id, Done done) {
  while (!done()) {
    engine.take_progress(id);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The bytes of the parts the service holds for the upload of `row`.
std::uint64_t held_bytes(testing::FakeQuarrytide& fake, const std::string& upload_id) {
  auto upload = fake.upload(upload_id);
  if (!upload) die("the service has no such upload");
  std::uint64_t bytes = 0;
  for (const auto& [number, part] : upload->parts) bytes += part.bytes.size();
  return bytes;
}

void print_seconds(const char* label, double seconds, double target, bool at_most) {
  const bool met = at_most ? seconds <= target : seconds >= target;
  std::printf("  %-44s %8.2f s   (target %s %.1f s: %s)\n", label, seconds,
              at_most ? "<=" : ">=", target, met ? "met" : "MISSED");
}

}  // namespace
}  // namespace lanternwick::bench

int main() {
  using namespace lanternwick::bench;
  namespace lt = lanternwick::testing;
  namespace st = lanternwick::state;
  spdlog::set_level(spdlog::level::warn);
  BenchTempDir dir;
  const auto source = dir.path() / "reel.mov";
  if (!write_random_file(source, kFileBytes, 0x2545f4914f6cdd1dull)) {
    die("cannot write the source file");
  }

  lt::FakeQuarrytideOptions options;
  options.part_size = kPartBytes;
  lt::FakeQuarrytide fake(options);
  if (!fake.running()) die("the fake service could not listen");
  add_bench_user_and_room(fake, kEmail, kRoom);

  auto opened = st::SqliteTransferStore::open(dir.path() / "state.db");
  if (!opened) die("store: " + opened.error().display());
  std::shared_ptr<st::TransferStore> store = std::move(*opened);
  // The file is written in whole blocks of 8 MiB, so it is a little over 200 MB.
  const std::uint64_t file_bytes = std::filesystem::file_size(source);
  const double floor_seconds = static_cast<double>(file_bytes) / static_cast<double>(kLimit);
  std::printf(
      "multipart upload of 200 MB in 16 MiB parts under a 2 MB/s upload limit, to the "
      "fake service on loopback\n");

  // 1. Straight through.
  double straight = 0;
  {
    Engine engine(fake, store);
    const auto row = queue_row(*store, source, "straight");
    straight = time_seconds([&] {
      engine.start(row);
      wait_until(engine, row.id, [&] { return !engine.live(row.id); });
    });
    expect_completed(*store, row.id);
  }
  std::printf("  %-44s %8.2f s   size / limit %.2f s\n", "upload at the limit", straight,
              floor_seconds);
  print_ratio("time / (size / limit)", straight, floor_seconds, kTimeTarget);

  // 2. A pause at 30 % and a quit at 65 %.
  const auto row = queue_row(*store, source, "interrupted");
  std::optional<Engine> engine;
  engine.emplace(fake, store);
  engine->start(row);
  wait_until(*engine, row.id, [&] { return engine->sent >= file_bytes * 3 / 10; });
  if (!engine->manager().pause_transfer(row.id)) die("pause refused");
  engine->take_progress(row.id);
  const std::uint64_t sent_at_pause = engine->sent;
  wait_until(*engine, row.id, [&] {
    return stored_row(*store, row.id).state == st::PersistedTransferState::Paused;
  });
  const std::string upload_id = stored_row(*store, row.id).remote_id.value_or("");
  const std::uint64_t held_at_pause = held_bytes(fake, upload_id);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  if (!engine->manager().resume_transfer(row.id)) die("resume refused");
  const auto resumed = Clock::now();
  engine->rose = resumed;
  wait_until(*engine, row.id, [&] { return engine->rose > resumed; });
  const double still = std::chrono::duration<double>(engine->rose - resumed).count();
  wait_until(*engine, row.id, [&] { return engine->sent > sent_at_pause; });
  const double caught_up = std::chrono::duration<double>(Clock::now() - resumed).count();

  wait_until(*engine, row.id, [&] { return engine->sent >= file_bytes * 65 / 100; });
  engine->take_progress(row.id);
  const std::uint64_t sent_at_quit = engine->sent;
  engine.reset();
  const std::uint64_t held_at_quit = held_bytes(fake, upload_id);

  engine.emplace(fake, store);
  auto again = stored_row(*store, row.id);
  again.state = st::PersistedTransferState::Queued;
  if (auto saved = store->save_transfer(again); !saved) die(saved.error().display());
  engine->start(again);
  wait_until(*engine, row.id, [&] { return !engine->live(row.id); });
  expect_completed(*store, row.id);
  const std::uint64_t restarted_from = engine->first_sent.value_or(0);

  const auto lost = [](std::uint64_t sent, std::uint64_t held) {
    return static_cast<double>(sent > held ? sent - held : 0) / static_cast<double>(kLimit);
  };
  std::printf("  pause at %.1f MB sent: %.1f MB held by the service\n", sent_at_pause / 1e6,
              held_at_pause / 1e6);
  print_seconds("sending lost by the pause", lost(sent_at_pause, held_at_pause), kLostTarget, true);
  print_seconds("count still after the resume", still, kStillTarget, true);
  std::printf("  %-44s %8.2f s\n", "back at the count sent before the pause", caught_up);
  std::printf("  quit at %.1f MB sent: %.1f MB held by the service, restart from %.1f MB (%s)\n",
              sent_at_quit / 1e6, held_at_quit / 1e6, restarted_from / 1e6,
              restarted_from >= held_at_quit ? "met" : "MISSED");
  print_seconds("sending lost by the quit", lost(sent_at_quit, held_at_quit), kLostTarget, true);
  return 0;
}
