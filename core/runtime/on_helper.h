#pragma once
// on_helper: a step of a pipeline handed to a thread of its own, so the caller goes on with the
// next step meanwhile. The answer's future is waited on (get() or wait()) before anything the
// work uses goes away. With no thread to be had (std::async refused with std::system_error), the
// work runs whole at once on the calling thread and the future answered is empty (not valid()).

#include <future>
#include <memory>
#include <system_error>
#include <utility>

namespace lanternwick {

template <class Work>
std::future<void> on_helper(Work work) {
  // Held apart from what std::async is given: it moves its callable into the shared state before
  // it makes the thread, and a failed start would leave the fallback only an emptied copy.
  auto held = std::make_shared<Work>(std::move(work));
  try {
    return std::async(std::launch::async, [held] { (*held)(); });
  } catch (const std::system_error&) {
    (*held)();
    return {};
  }
}

}  // namespace lanternwick
