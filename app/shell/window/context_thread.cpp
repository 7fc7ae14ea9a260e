/*
 * Runs a caller's function on a pthread with a chosen stack size, blocks until it ends and maps
 * the result to an outcome. The Job stays on the caller's stack, which holds because the join
 * comes before the function returns.
 */
#include "app/shell/window/context_thread.h"

#include <pthread.h>

namespace lanternwick::shell {
namespace {

struct Job {
  const std::function<void()>* build;
  bool threw = false;
};

void* run_job(void* data) {
  auto* job = static_cast<Job*>(data);
  try {
    (*job->build)();
  } catch (...) {
    // An exception must not leave a thread's start routine; only the fact is kept, its details are
    // dropped.
    job->threw = true;
  }
  return nullptr;
}

}  // namespace

ContextThreadOutcome run_on_context_thread(const std::function<void()>& build,
                                           std::size_t stack_bytes) {
  Job job{&build};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return ContextThreadOutcome::kNoThread;
  pthread_t thread;
  const bool created = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
                       pthread_create(&thread, &attr, &run_job, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!created) return ContextThreadOutcome::kNoThread;
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  return job.threw ? ContextThreadOutcome::kThrew : ContextThreadOutcome::kDone;
}

}  // namespace lanternwick::shell
