#pragma once
// ConcurrencyGate: how many jobs of one direction move data at once, and the dispatcher of the jobs
// waiting for that.
//
// A gate holds a limit (1..64), the number of permits out (`active`) and a FIFO of queued entries.
// A queued entry costs memory, never a thread: it is a callback that the gate calls once, when a
// permit is free for it, with that permit (the manager then gives the job its thread). Rules:
//   - a permit may be taken while active < limit; taking it adds one to active;
//   - entries are admitted strictly in FIFO order; a try_acquire never jumps the queue;
//   - releasing a permit takes one from active (never below 0) and admits the next entry that now
//     fits; set_limit admits as many as the new limit lets through at once;
//   - lowering the limit takes no permit back: the gate admits no one until active has dropped
//     below the new limit;
//   - withdraw takes a still-queued entry out (a cancelled job): its callback is handed back to the
//     caller and never called by the gate;
//   - close (the manager shutting down) admits no one any more and hands back every queued
//     callback; permits still out are merely counted down when released.
// Admission callbacks run on the thread that made room (an enqueue, a release, a set_limit) after
// the gate's lock is released; they must not block. They may enqueue, release or withdraw.
//
// ConcurrencyGate is a cheap handle: copies share the state. Permits keep it alive. Thread-safe.
// The gate's lock is held only to test and update the counts and the FIFO.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lanternwick::transfer {

class ConcurrencyGate;

// One scheduler slot taken from a gate. Given back when destroyed or released.
class ConcurrencyPermit {
 public:
  ConcurrencyPermit(ConcurrencyPermit&&) noexcept = default;
  ConcurrencyPermit& operator=(ConcurrencyPermit&& other) noexcept;
  ConcurrencyPermit(const ConcurrencyPermit&) = delete;
  ConcurrencyPermit& operator=(const ConcurrencyPermit&) = delete;
  ~ConcurrencyPermit();

  // Gives the slot back now and admits whoever fits; afterwards the permit holds nothing.
  void release() noexcept;
  bool held() const noexcept { return state_ != nullptr; }

  struct State;  // the gate's shared state; opaque

 private:
  friend class ConcurrencyGate;
  explicit ConcurrencyPermit(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class ConcurrencyGate {
 public:
  // Called once with the permit when the entry is admitted.
  using Admit = std::function<void(ConcurrencyPermit)>;

  // Identifies one queued entry, for withdraw. Empty when the entry was never queued.
  class Ticket {
   public:
    Ticket() = default;
    struct Entry;  // opaque

   private:
    friend class ConcurrencyGate;
    explicit Ticket(std::weak_ptr<Entry> entry) : entry_(std::move(entry)) {}
    std::weak_ptr<Entry> entry_;
  };

  // limit = max(n, 1), nothing active, nothing queued.
  explicit ConcurrencyGate(std::uint32_t limit);

  // limit = 1 when n is 0, else min(n, 64); then admits as many queued entries as now fit.
  void set_limit(std::uint32_t n);

  // A permit now when one is free and nobody is queued; never waits.
  std::optional<ConcurrencyPermit> try_acquire();

  // Queues `admit` at the back of the FIFO, then admits whoever fits (possibly this entry, at once,
  // on this thread). Once the gate is closed nothing is queued: answers nullopt and drops `admit`
  // unrun.
  std::optional<Ticket> enqueue(Admit admit);

  // Takes the entry out of the FIFO when it is still queued and hands back its callback; nullopt
  // when it was already admitted, withdrawn or handed back by close.
  std::optional<Admit> withdraw(const Ticket& ticket);

  // Admits no one from now on; hands back the queued callbacks in FIFO order. Idempotent.
  std::vector<Admit> close();

  std::uint32_t limit() const;
  std::uint32_t active() const;
  std::size_t queued() const;
  bool closed() const;

 private:
  std::shared_ptr<ConcurrencyPermit::State> state_;
};

}  // namespace lanternwick::transfer
