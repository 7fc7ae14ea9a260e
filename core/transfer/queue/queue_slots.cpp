/*
 * Keeps the free slots in one shared atomic, without a mutex. A reservation subtracts its whole
 * batch in one step, and each permit made from it adds one back when released.
 */
#include "core/transfer/queue/queue_slots.h"

#include <atomic>

namespace lanternwick::transfer {

struct QueueSlotPermit::Counter {
  explicit Counter(std::uint32_t cap) : capacity(cap), available(cap) {}
  const std::uint32_t capacity;
  std::atomic<std::uint32_t> available;
};

std::string queue_full_message(std::uint32_t capacity) {
  return "the transfer queue is full (" + std::to_string(capacity) +
         " active files); wait for work to finish or clear stopped transfers before adding more";
}

// The slot already held goes back first; without the self check, a self-move would give it up.
QueueSlotPermit& QueueSlotPermit::operator=(QueueSlotPermit&& other) noexcept {
  if (this != &other) {
    release();
    counter_ = std::move(other.counter_);
  }
  return *this;
}

QueueSlotPermit::~QueueSlotPermit() { release(); }

void QueueSlotPermit::release() noexcept {
  if (!counter_) return;
  counter_->available.fetch_add(1, std::memory_order_acq_rel);
  // Dropping the pointer makes a later call, the destructor's included, return early, so the slot
  // is counted back once.
  counter_.reset();
}

QueueSlots::QueueSlots(std::uint32_t capacity)
    : counter_(std::make_shared<QueueSlotPermit::Counter>(capacity)) {}

Result<std::vector<QueueSlotPermit>> QueueSlots::reserve(std::size_t count) {
  std::vector<QueueSlotPermit> permits;
  if (count == 0) return permits;
  // One compare-and-swap for the whole batch: it either takes every slot or none, so no caller is
  // ever left holding part of its reservation.
  std::uint32_t available = counter_->available.load(std::memory_order_acquire);
  // A failed exchange reloads available, so the bound is checked again: with 3 free and count 2, a
  // rival taking 2 first leaves 1 and this call fails. Past the check, the cast loses nothing and
  // the subtraction cannot wrap.
  do {
    if (count > available) {
      return fail(CoreError::invalid_input(queue_full_message(counter_->capacity)));
    }
  } while (!counter_->available.compare_exchange_weak(
      available, available - static_cast<std::uint32_t>(count), std::memory_order_acq_rel,
      std::memory_order_acquire));
  permits.reserve(count);
  for (std::size_t i = 0; i < count; ++i) permits.push_back(QueueSlotPermit(counter_));
  return permits;
}

std::uint32_t QueueSlots::capacity() const noexcept { return counter_->capacity; }

std::uint32_t QueueSlots::available() const noexcept {
  return counter_->available.load(std::memory_order_acquire);
}

}  // namespace lanternwick::transfer
