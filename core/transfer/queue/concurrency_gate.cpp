/*
 * Hands out a limited number of permits and runs queued callbacks as slots come free. Every change
 * that can make room (enqueue, release, set_limit) follows one pattern: under the mutex it updates
 * the counts and lets admissible_locked pick the callbacks that now fit, then it unlocks and calls
 * each with a permit. The slot is counted while the lock is held, so no other thread can take it
 * before its callback runs. Gate and permits share one State.
 */
#include "core/transfer/queue/concurrency_gate.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

#include "core/transfer/queue/transfer_settings.h"

namespace lanternwick::transfer {

// The FIFO holds the lasting owning reference and a ticket only a weak one, so a ticket expires
// once its entry has left the queue.
struct ConcurrencyGate::Ticket::Entry {
  Admit admit;          // guarded by the gate's mutex; moved out when admitted or withdrawn
  bool queued = true;   // guarded by the gate's mutex
};

struct ConcurrencyPermit::State {
  using Entry = ConcurrencyGate::Ticket::Entry;

  explicit State(std::uint32_t n) : limit(std::max<std::uint32_t>(n, 1)) {}

  mutable std::mutex mutex;
  std::uint32_t limit;                        // guarded by mutex; at least 1
  std::uint32_t active = 0;                   // guarded by mutex
  std::deque<std::shared_ptr<Entry>> fifo;    // guarded by mutex; withdrawn entries skipped
  std::size_t queued = 0;                     // guarded by mutex; entries still queued
  bool closed = false;                        // guarded by mutex

  // Takes out, in FIFO order, every entry that now fits and counts its permit.
  std::vector<ConcurrencyGate::Admit> admissible_locked() {
    std::vector<ConcurrencyGate::Admit> out;
    if (closed) return out;
    // With limit 3, active 1 and a FIFO of a (withdrawn), b, c, d, the loop drops a without using
    // a slot, admits b and c, and leaves d queued with active at 3.
    while (active < limit && !fifo.empty()) {
      auto entry = std::move(fifo.front());
      fifo.pop_front();
      if (!entry->queued) continue;
      entry->queued = false;
      --queued;
      ++active;
      out.push_back(std::move(entry->admit));
    }
    return out;
  }
};

namespace {

using State = ConcurrencyPermit::State;

}  // namespace

ConcurrencyPermit& ConcurrencyPermit::operator=(ConcurrencyPermit&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

ConcurrencyPermit::~ConcurrencyPermit() { release(); }

void ConcurrencyPermit::release() noexcept {
  if (!state_) return;
  // Emptying the member first makes a second release, or the destructor after it, return at once.
  // The local reference keeps the state alive until the callbacks below are done.
  auto state = std::move(state_);
  std::vector<ConcurrencyGate::Admit> admit;
  {
    std::lock_guard lock(state->mutex);
    if (state->active > 0) --state->active;
    admit = state->admissible_locked();
  }
  // The mutex is not recursive, so a callback that uses the gate again needs it unlocked here.
  // Callbacks must not throw: release is noexcept, and an escaping exception would end the
  // program.
  for (auto& a : admit) a(ConcurrencyPermit(state));
}

ConcurrencyGate::ConcurrencyGate(std::uint32_t limit) : state_(std::make_shared<State>(limit)) {}

void ConcurrencyGate::set_limit(std::uint32_t n) {
  std::vector<Admit> admit;
  {
    std::lock_guard lock(state_->mutex);
    state_->limit = n == 0 ? 1 : std::min(n, kMaxGateLimit);
    admit = state_->admissible_locked();
  }
  for (auto& a : admit) a(ConcurrencyPermit(state_));
}

std::optional<ConcurrencyPermit> ConcurrencyGate::try_acquire() {
  std::lock_guard lock(state_->mutex);
  if (state_->closed || state_->queued > 0 || state_->active >= state_->limit) return std::nullopt;
  ++state_->active;
  return ConcurrencyPermit(state_);
}

std::optional<ConcurrencyGate::Ticket> ConcurrencyGate::enqueue(Admit admit) {
  auto entry = std::make_shared<Ticket::Entry>();
  entry->admit = std::move(admit);
  std::vector<Admit> ready;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return std::nullopt;
    state_->fifo.push_back(entry);
    ++state_->queued;
    ready = state_->admissible_locked();
  }
  Ticket ticket{std::weak_ptr<Ticket::Entry>(entry)};
  // Lets go of this frame's reference before callbacks run, so the ticket of an entry admitted
  // just now no longer leads to it.
  entry.reset();
  for (auto& a : ready) a(ConcurrencyPermit(state_));
  return ticket;
}

std::optional<ConcurrencyGate::Admit> ConcurrencyGate::withdraw(const Ticket& ticket) {
  auto entry = ticket.entry_.lock();
  if (!entry) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  // The entry can be admitted between locking the weak pointer and taking the mutex, so this flag
  // decides which side owns the callback.
  if (!entry->queued) return std::nullopt;
  entry->queued = false;
  --state_->queued;
  // The entry stays in the FIFO, skipped when reached; compact once most of it is dead so a long
  // run of cancellations cannot grow the queue without bound.
  if (state_->fifo.size() > 64 && state_->queued < state_->fifo.size() / 2) {
    std::erase_if(state_->fifo, [](const auto& e) { return !e->queued; });
  }
  return std::move(entry->admit);
}

std::vector<ConcurrencyGate::Admit> ConcurrencyGate::close() {
  std::vector<Admit> handed_back;
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  for (auto& entry : state_->fifo) {
    if (!entry->queued) continue;
    // Clearing the flag makes a later withdraw with this ticket answer nullopt, so the callback
    // has one owner.
    entry->queued = false;
    handed_back.push_back(std::move(entry->admit));
  }
  state_->fifo.clear();
  state_->queued = 0;
  return handed_back;
}

std::uint32_t ConcurrencyGate::limit() const {
  std::lock_guard lock(state_->mutex);
  return state_->limit;
}

std::uint32_t ConcurrencyGate::active() const {
  std::lock_guard lock(state_->mutex);
  return state_->active;
}

std::size_t ConcurrencyGate::queued() const {
  std::lock_guard lock(state_->mutex);
  return state_->queued;
}

bool ConcurrencyGate::closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

}  // namespace lanternwick::transfer
