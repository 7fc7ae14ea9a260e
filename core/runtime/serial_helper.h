#pragma once
// SerialHelper: the steps of one pipeline stage handed to one thread of its own, run there one at
// a time in the order handed, while the caller goes on. Unlike a thread per step (on_helper), a
// step handed while the one before still runs waits in the helper's queue, so back-to-back steps
// meet neither a thread's start nor a wake-up between them, and the caller never waits to hand
// one over.
//
// The thread starts with the first step; with no thread to be had (std::system_error), every step
// runs at once on the calling thread of post() and its exception reaches that caller. A step that
// throws on the helper's thread ends the stage: the steps after it are dropped unrun, and drain()
// rethrows its exception. The destructor waits for the step that is running, drops the ones not
// begun and joins the thread; it never throws.
//
// post() and drain() may be called from any thread, a step of this or another helper included
// (not drain() from a step of this helper). What a step uses must outlive the helper.

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace lanternwick {

class SerialHelper {
 public:
  SerialHelper() = default;
  SerialHelper(const SerialHelper&) = delete;
  SerialHelper& operator=(const SerialHelper&) = delete;
  ~SerialHelper();

  void post(std::function<void()> step);

  // Waits until every step handed so far has run (or was dropped after a failure), then
  // rethrows the exception of the step that failed, if one did.
  void drain();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> steps_;  // guarded by mutex_
  bool busy_ = false;                        // a step is running; guarded by mutex_
  bool closing_ = false;                     // guarded by mutex_
  bool inline_ = false;                      // no thread could be had; guarded by mutex_
  std::exception_ptr failure_;               // guarded by mutex_
  std::thread thread_;                       // started under mutex_ by the first post()
};

}  // namespace lanternwick
