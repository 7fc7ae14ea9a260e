#include "core/http/connection_pool.h"

#include <string_view>
#include <unordered_map>
#include <utility>

namespace lanternwick::api::detail {

MultiSlot::MultiSlot() : multi_(curl_multi_init()) {
  if (multi_ != nullptr) {
    // One connection per entry: the pool, not the multi handle, decides how many stay open.
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 1L);
  }
}

MultiSlot::~MultiSlot() {
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
}

ConnectionPool::ConnectionPool(std::size_t max_idle_per_host, std::size_t max_idle_total,
                               std::chrono::seconds idle_timeout)
    : max_idle_per_host_(max_idle_per_host),
      max_idle_total_(max_idle_total),
      idle_timeout_(idle_timeout) {}

std::unique_ptr<MultiSlot> ConnectionPool::checkout(const std::string& key) {
  std::list<Idle> closing;  // destroyed after the lock is released
  std::unique_ptr<MultiSlot> found;
  {
    std::lock_guard lock(mutex_);
    prune_locked(std::chrono::steady_clock::now(), closing);
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      if (it->key == key) {
        found = std::move(it->slot);
        idle_.erase(it);
        break;
      }
    }
  }
  if (found) return found;
  auto slot = std::make_unique<MultiSlot>();
  if (!slot->valid()) return nullptr;
  return slot;
}

void ConnectionPool::checkin(const std::string& key, std::unique_ptr<MultiSlot> slot,
                             bool reusable) {
  std::list<Idle> closing;
  if (!reusable || max_idle_per_host_ == 0 || max_idle_total_ == 0) {
    slot.reset();
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  idle_.push_front(Idle{key, std::move(slot), now});
  prune_locked(now, closing);
  // `closing` dies after `lock`: curl_multi_cleanup may take a moment (TLS close), and it must not
  // hold up other threads. Declared before the guard, it is destroyed after it.
}

void ConnectionPool::prune_locked(SteadyTime now, std::list<Idle>& out) {
  std::unordered_map<std::string_view, std::size_t> per_key;
  std::size_t total = 0;
  for (auto it = idle_.begin(); it != idle_.end();) {
    auto next = std::next(it);
    std::size_t& same_key = per_key[it->key];
    const bool drop = now - it->since > idle_timeout_ || total >= max_idle_total_ ||
                      same_key >= max_idle_per_host_;
    if (drop) {
      out.splice(out.end(), idle_, it);
    } else {
      ++total;
      ++same_key;
    }
    it = next;
  }
}

std::size_t ConnectionPool::idle() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

}  // namespace lanternwick::api::detail
