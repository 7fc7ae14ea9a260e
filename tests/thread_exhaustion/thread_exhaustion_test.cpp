// The pipelines' helpers when the system gives no more threads: the work a helper would have run
// runs on the caller's thread, whole. A suite of its own, since it replaces pthread_create to
// refuse new threads on demand (EAGAIN, as at a process's thread limit).

#include <dlfcn.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/api/client.h"
#include "core/net/network_state.h"
#include "core/runtime/on_helper.h"
#include "core/state/sqlite_store.h"
#include "core/transfer/queue/transfer_manager.h"
#include "core/transfer/transfer_retry.h"
#include "tests/support/temp_dir.h"

namespace {

std::atomic<bool> refusing_threads{false};

// While one lives, no thread can be made.
struct ThreadsRefused {
  ThreadsRefused() { refusing_threads = true; }
  ~ThreadsRefused() { refusing_threads = false; }
  ThreadsRefused(const ThreadsRefused&) = delete;
  ThreadsRefused& operator=(const ThreadsRefused&) = delete;
};

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) {
  if (refusing_threads.load()) return EAGAIN;
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
  return real(thread, attributes, start, argument);
}

namespace lanternwick {
namespace {

using state::PersistedTransfer;
using state::PersistedTransferState;

TEST(ThreadExhaustion, NoThreadCanBeMadeWhileRefused) {
  ThreadsRefused refused;
  try {
    std::thread thread([] {});
    thread.join();
    FAIL() << "a thread was made";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::resource_unavailable_try_again);
  }
}

TEST(ThreadExhaustion, OnHelperRunsTheWholeWorkOnTheCaller) {
  std::string seen;
  std::future<void> answer;
  {
    ThreadsRefused refused;
    // The text moves with the work: a work emptied by a failed start would write nothing.
    answer = on_helper([text = std::string("the work ran"), &seen] { seen = text; });
  }
  EXPECT_FALSE(answer.valid());
  EXPECT_EQ(seen, "the work ran");
}

// "Retry failed" over two runs, each of whose helpers (the check of the next run, the start of
// this one) cannot be had: every stage runs on the caller's thread and every row is requeued.
TEST(ThreadExhaustion, RetryAllRequeuesEveryRowWithoutHelpers) {
  testing::TempDir dir;
  auto store = state::SqliteTransferStore::open(dir / "state.db");
  ASSERT_TRUE(store) << store.error().display();
  api::ApiClientOptions options;
  options.read_insecure_tls_variable = [] { return std::optional<std::string>(); };
  auto client = api::ApiClient::create("http://127.0.0.1:9", std::move(options));
  ASSERT_TRUE(client) << client.error().display();
  transfer::TransferManager manager(*client, *store, transfer::DownloadTuning{},
                                    net::network_state_channel());

  constexpr std::size_t kRows = 300;  // a first run of 250 and a second one
  std::vector<PersistedTransfer> rows;
  for (std::size_t i = 0; i < kRows; ++i) {
    PersistedTransfer row;
    row.id = "up-" + std::to_string(1000 + i);
    row.kind = state::TransferKind::Upload;
    row.room_id = "room-1";
    row.file_name = row.id + ".bin";
    row.local_path = (dir / row.file_name).string();
    row.total_bytes = 10;
    row.state = PersistedTransferState::Failed;
    row.error = "network error: reset";
    row.attempts = 8;
    row.updated_at = "2030-01-01T00:00:00+00:00";
    rows.push_back(std::move(row));
  }
  ASSERT_TRUE((*store)->save_transfers(rows));

  std::vector<std::string> started;
  transfer::RetryHooks hooks;
  hooks.start_upload = [&](const transfer::TransferManager&, PersistedTransfer row,
                           std::optional<std::string>,
                           transfer::QueueSlotPermit) { started.push_back(row.id); };
  Result<std::size_t> count = std::size_t{0};
  {
    ThreadsRefused refused;
    count = manager.retry_all(transfer::is_retry_candidate, hooks);
  }
  ASSERT_TRUE(count) << count.error().display();
  EXPECT_EQ(*count, kRows);
  EXPECT_EQ(started.size(), kRows);
  for (const PersistedTransfer& row : rows) {
    auto now = (*store)->load_transfer(row.id);
    ASSERT_TRUE(now && *now);
    EXPECT_EQ((*now)->state, PersistedTransferState::Queued) << row.id;
  }
  manager.shutdown();
}

}  // namespace
}  // namespace lanternwick
