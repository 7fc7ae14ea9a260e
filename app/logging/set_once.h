#pragma once
// SetOnce<T>: a cell that takes a value once and keeps it for good. A second set leaves the first
// value and drops the new one. Readers on any thread see either nothing or the whole value.

#include <atomic>
#include <mutex>
#include <optional>

namespace lanternwick::app {

template <class T>
class SetOnce {
 public:
  // True when this call stored `value`; false when the cell already held one (then `value` is
  // dropped here).
  bool set(T value) {
    bool stored = false;
    std::call_once(once_, [&] {
      value_.emplace(std::move(value));
      ready_.store(true, std::memory_order_release);
      stored = true;
    });
    return stored;
  }

  // The value, or nullptr while the cell is empty.
  const T* get() const noexcept {
    return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr;
  }

 private:
  std::once_flag once_;
  std::atomic<bool> ready_{false};
  std::optional<T> value_;
};

}  // namespace lanternwick::app
