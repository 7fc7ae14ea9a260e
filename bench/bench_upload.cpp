// Multipart upload: one 1 GiB file sent by the engine in 16 MiB parts (part CRC-32s and the
// whole-file CRC computed on the way, 24 part workers as the default tuning gives) to an object
// store on loopback, beside one `curl -T` PUT of the same file to the same server, in the same run:
//   engine throughput / curl -T throughput, target >= 1.0
// The object store is nginx (WebDAV PUT, answering an ETag); the control plane the engine needs
// around it (init, part signing, completion) is the test suites' fake service, whose signed part
// URLs are pointed at nginx. The engine side is a queued upload row and its upload job on a
// TransferManager over a real store, run to Completed. Medians of 5 runs each, taken in turn after
// one warm-up run of each (the source file is in the page cache for every run).

#include <sys/stat.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "bench/bench_nginx.h"
#include "bench/bench_support.h"
#include "core/api/client.h"
#include "core/auth/child_process.h"
#include "core/net/network_state.h"
#include "core/state/sqlite_store.h"
#include "core/transfer/queue/transfer_manager.h"
#include "core/transfer/upload/put/upload_source.h"
#include "tests/support/fake_quarrytide.h"

namespace lanternwick::bench {
namespace {

constexpr std::uint64_t kFileBytes = 1ull << 30;
constexpr std::uint64_t kPartBytes = 16ull << 20;
constexpr int kRuns = 5;
constexpr double kTarget = 1.0;
constexpr std::string_view kEmail = "bench@example.com";
constexpr std::string_view kRoom = "bench-room";

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "bench_upload: %s\n", message.c_str());
  std::exit(1);
}

std::uint32_t crc_of_file(const std::filesystem::path& path, std::uint32_t crc = 0) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> block(8 << 20);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto n = static_cast<std::size_t>(in.gcount());
    crc = static_cast<std::uint32_t>(
        ::crc32_z(crc, reinterpret_cast<const Bytef*>(block.data()), n));
  }
  return crc;
}

// The peer: one PUT of the whole file. The URL is our own loopback address.
void curl_put(const std::filesystem::path& file, const std::string& url) {
  auto result = auth::run_child({{"curl", "-s", "-f", "-o", "/dev/null", "-T", file.string(), url},
                                 {},
                                 true});
  if (!result) die("curl: " + result.error().message);
  if (!result->exit.success()) die("curl -T failed: " + result->standard_error);
}

class Engine {
 public:
  Engine(testing::FakeQuarrytide& fake, const std::filesystem::path& dir) {
    auto client = api::ApiClient::create(fake.origin());
    if (!client) die("client: " + client.error().display());
    client->store_account_session(fake.issue_access_token(kEmail),
                                  fake.issue_refresh_token(kEmail));
    auto store = state::SqliteTransferStore::open(dir / "state.db");
    if (!store) die("store: " + store.error().display());
    store_ = std::move(*store);
    manager_.emplace(std::move(*client), store_, transfer::DownloadTuning{},
                     net::network_state_channel());
  }
  ~Engine() {
    if (manager_) manager_->shutdown();
  }

  // One upload of `source` through a queued row and its job, to Completed.
  void upload(const std::filesystem::path& source) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) die("cannot stat the source");
    state::PersistedTransfer row;
    row.id = "upload-" + std::to_string(++runs_);
    row.kind = state::TransferKind::Upload;
    row.room_id = std::string(kRoom);
    row.file_name = source.filename().string();
    row.local_path = source.string();
    row.total_bytes = static_cast<std::uint64_t>(st.st_size);
    row.source_modified_ns = *transfer::upload_source_modified_ns(st.st_mtim);
    row.state = state::PersistedTransferState::Queued;
    if (auto saved = store_->save_transfer(row); !saved) die(saved.error().display());
    auto slots = manager_->reserve_queue_slots(1);
    if (!slots) die("queue slot: " + slots.error().display());
    if (auto set = manager_->set_control(row.id, {}); !set) die(set.error().display());
    manager_->spawn_upload_job(row, std::nullopt, std::move(slots->front()));
    while (manager_->live_jobs(row.id) != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto stored = store_->load_transfer(row.id);
    if (!stored || !*stored) die("the upload row is gone");
    if ((*stored)->state != state::PersistedTransferState::Completed) {
      die("the upload ended " + std::string(state::to_text((*stored)->state)) + ": " +
          (*stored)->error.value_or(""));
    }
  }

 private:
  std::shared_ptr<state::TransferStore> store_;
  std::optional<transfer::TransferManager> manager_;
  int runs_ = 0;
};

// The parts nginx holds for the only upload under `uploads`, joined in part order: their total
// size and CRC-32. The folder is removed afterwards, so every run starts from an empty store.
std::pair<std::uint64_t, std::uint32_t> take_parts(const std::filesystem::path& uploads) {
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  for (const auto& upload : std::filesystem::directory_iterator(uploads)) {
    const auto parts = upload.path() / "parts";
    for (std::uint32_t n = 1; std::filesystem::exists(parts / std::to_string(n)); ++n) {
      size += std::filesystem::file_size(parts / std::to_string(n));
      crc = crc_of_file(parts / std::to_string(n), crc);
    }
  }
  std::filesystem::remove_all(uploads);
  return {size, crc};
}

}  // namespace
}  // namespace lanternwick::bench

int main() {
  using namespace lanternwick::bench;
  namespace lt = lanternwick::testing;
  // The engine's info lines (one per upload) would bury the figures.
  spdlog::set_level(spdlog::level::warn);
  BenchTempDir dir;
  // nginx's workers write the stored objects: open the folders to them.
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  const auto www = dir.path() / "www";
  std::filesystem::create_directories(www / "storage");
  std::filesystem::permissions(www, std::filesystem::perms(0777));
  std::filesystem::permissions(www / "storage", std::filesystem::perms(0777));
  const auto source = dir.path() / "reel.mov";
  if (!write_random_file(source, kFileBytes, 0x9e3779b97f4a7c15ull)) {
    die("cannot write the source file");
  }
  const std::uint32_t source_crc = crc_of_file(source);

  auto server = NginxServer::start(www, dir.path() / "nginx", true);
  if (!server) die("nginx could not be started");
  std::string storage_origin = server->url("");
  storage_origin.pop_back();  // the fake appends "/storage/..."

  lt::FakeQuarrytideOptions options;
  options.part_size = kPartBytes;
  options.external_upload_storage = storage_origin;
  lt::FakeQuarrytide fake(options);
  if (!fake.running()) die("the control-plane service could not listen");
  lt::FakeUser user;
  user.email = std::string(kEmail);
  user.password = "bench";
  fake.add_user(std::move(user));
  lt::FakeRoom room;
  room.id = std::string(kRoom);
  room.name = "Bench";
  fake.add_room(std::move(room));

  const auto engine_dir = dir.path() / "engine";
  std::filesystem::create_directories(engine_dir);
  Engine engine(fake, engine_dir);
  const auto uploads = www / "storage" / "uploads";
  const auto peer_object = www / "storage" / "peer.bin";
  const std::string peer_url = server->url("storage/peer.bin");

  // Warm-up, and both sides' stored bytes checked once.
  engine.upload(source);
  if (take_parts(uploads) != std::pair{kFileBytes, source_crc}) {
    die("nginx holds other bytes than the engine's source");
  }
  curl_put(source, peer_url);
  if (std::filesystem::file_size(peer_object) != kFileBytes) die("curl -T stored another size");

  std::vector<double> ours, peer;
  for (int i = 0; i < kRuns; ++i) {
    ours.push_back(time_seconds([&] { engine.upload(source); }));
    take_parts(uploads);
    std::filesystem::remove(peer_object);
    peer.push_back(time_seconds([&] { curl_put(source, peer_url); }));
  }
  server->stop();

  const double bytes = static_cast<double>(kFileBytes);
  std::printf("multipart upload of a 1 GiB file to nginx on loopback (16 MiB parts, CRC-32 per "
              "part), median of %d runs\n",
              kRuns);
  std::printf("  files in %s\n", dir.path().parent_path().c_str());
  print_time("engine multipart", median(ours), bytes);
  print_time("curl -T", median(peer), bytes);
  // A throughput ratio: the engine's throughput over curl's, higher is better.
  const double ratio = median(peer) / std::max(median(ours), 1e-9);
  std::printf("  %-28s %8.3f    (target >= %.2f: %s)\n", "throughput ratio", ratio, kTarget,
              ratio >= kTarget ? "met" : "MISSED");
  return 0;
}
