// The worker set when memory runs out while a worker is being made: the worker is finished at
// once with its error (never left counted without running), and its index is never given again.
// A suite of its own, since it replaces the global operator new to make allocations fail on
// demand (on the test's thread only).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <thread>

#include "core/transfer/queue/worker_set.h"

namespace {

thread_local int allocations_before_failure = -1;  // -1: no failure; 0: the next one fails
thread_local bool failing_every_allocation = false;

}  // namespace

void* operator new(std::size_t size) {
  if (failing_every_allocation) throw std::bad_alloc();
  if (allocations_before_failure >= 0 && allocations_before_failure-- == 0) {
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace lanternwick::transfer {
namespace {

using namespace std::chrono_literals;
using Work = WorkerSet<int>::Work;

Result<int> one(std::stop_token) { return 1; }

TEST(WorkerSetAllocation, AWorkerWhoseAllocationFailsIsFinishedAtOnce) {
  WorkerSet<int> set;
  Work work = one;
  std::optional<std::size_t> index;
  allocations_before_failure = 0;  // the first allocation of spawn: the worker's own
  try {
    index = set.spawn(std::move(work));
  } catch (const std::bad_alloc&) {
  }
  allocations_before_failure = -1;
  ASSERT_TRUE(index.has_value()) << "spawn let the allocation failure out, its worker counted";
  auto outcome = set.wait_any({}, std::chrono::steady_clock::now() + 10s);
  ASSERT_TRUE(outcome.has_value()) << "the worker that could not be made was never finished";
  EXPECT_EQ(outcome->index, *index);
  ASSERT_FALSE(outcome->result.has_value());
  EXPECT_EQ(outcome->join_error, "task panicked: could not start worker thread: std::bad_alloc");
  EXPECT_EQ(set.running(), 0u);
}

// No thread, and then not even the outcome's text can be made.
struct NoThread : std::exception {
  const char* what() const noexcept override { return "no thread"; }
};

TEST(WorkerSetAllocation, AWorkerForgottenAsALastResortKeepsItsIndex) {
  WorkerSet<int> set({}, [](std::function<void()>) -> std::thread {
    failing_every_allocation = true;
    throw NoThread();
  });
  const std::size_t forgotten = set.spawn(one);
  failing_every_allocation = false;
  EXPECT_EQ(set.running(), 0u);
  EXPECT_EQ(set.pending(), 0u);
  const std::size_t next = set.spawn(one);
  failing_every_allocation = false;
  EXPECT_NE(next, forgotten) << "the forgotten worker's index was given again";
}

}  // namespace
}  // namespace lanternwick::transfer
