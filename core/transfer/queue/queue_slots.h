#pragma once
// QueueSlots: the bound on files queued or running at once (10,000), handed out as RAII permits.
//
// Each queued or running file holds exactly one QueueSlotPermit, taken when it is enqueued
// (reserve) and carried by the file's job until the job ends; destroying the permit gives the slot
// back. Reservations are all or nothing and never wait: either every asked-for permit is handed
// out, or none is and the call fails with the queue-full error. Two racing reservations for the
// last slots may both fail, or one may succeed; neither is left holding part of its slots.
//
// QueueSlots is a cheap handle: copies share the same counter. Permits keep the counter alive.
// Thread-safe; permits may be released on any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error/error.h"

namespace lanternwick::transfer {

inline constexpr std::uint32_t kQueueSlotCapacity = 10000;

// The invalid_input message of a refused reservation; names the capacity, not the current count.
std::string queue_full_message(std::uint32_t capacity = kQueueSlotCapacity);

class QueueSlotPermit {
 public:
  QueueSlotPermit() = default;  // holds nothing
  QueueSlotPermit(QueueSlotPermit&& other) noexcept = default;
  QueueSlotPermit& operator=(QueueSlotPermit&& other) noexcept;
  QueueSlotPermit(const QueueSlotPermit&) = delete;
  QueueSlotPermit& operator=(const QueueSlotPermit&) = delete;
  ~QueueSlotPermit();

  // Gives the slot back now; afterwards the permit holds nothing. Idempotent.
  void release() noexcept;
  bool held() const noexcept { return counter_ != nullptr; }

 private:
  friend class QueueSlots;
  struct Counter;
  explicit QueueSlotPermit(std::shared_ptr<Counter> counter) : counter_(std::move(counter)) {}
  std::shared_ptr<Counter> counter_;
};

class QueueSlots {
 public:
  explicit QueueSlots(std::uint32_t capacity = kQueueSlotCapacity);

  // `count` permits, one per file, or invalid_input queue_full_message() with nothing taken.
  // A count of 0 answers an empty list.
  Result<std::vector<QueueSlotPermit>> reserve(std::size_t count);

  std::uint32_t capacity() const noexcept;
  // Slots free now (a snapshot).
  std::uint32_t available() const noexcept;

 private:
  std::shared_ptr<QueueSlotPermit::Counter> counter_;
};

}  // namespace lanternwick::transfer
