#pragma once
// ManagedState: the application's registry of managed state, one shared object per type.
//
// The setup hook registers the AppState here once it is built; commands look it up by its type
// for every call that declares `state`, and a command whose state was never registered answers
// that it is not managed. A type may be registered once: a second manage() of the same type keeps
// the first object and answers false, so that no command ever sees its state replaced mid-call.
//
// Types are told apart by a tag of their own, so a type need not be complete where it is looked
// up. Thread-safe: lookups may race with the one registration.

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace lanternwick::host {

class ManagedState {
 public:
  // Registers `value` as the managed T. False (and nothing changed) when a T is already managed.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::unique_lock lock(mutex_);
    for (const auto& entry : entries_) {
      if (entry.first == tag<T>()) return false;
    }
    entries_.emplace_back(tag<T>(), std::shared_ptr<void>(std::move(value)));
    return true;
  }

  // The managed T, or null when none was registered.
  template <class T>
  std::shared_ptr<T> get() const {
    std::shared_lock lock(mutex_);
    for (const auto& entry : entries_) {
      if (entry.first == tag<T>()) return std::static_pointer_cast<T>(entry.second);
    }
    return nullptr;
  }

 private:
  template <class T>
  static const void* tag() noexcept {
    static const char kTag = 0;
    return &kTag;
  }

  mutable std::shared_mutex mutex_;
  std::vector<std::pair<const void*, std::shared_ptr<void>>> entries_;  // guarded by mutex_
};

}  // namespace lanternwick::host
