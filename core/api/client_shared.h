#pragma once
// The members every copy of an ApiClient shares, in their order after the breaker and the HTTP
// client. Internal to the ApiClient's own files.
//
// Locks, in the only order in which they nest: refresh_lock before session_lock, and refresh_lock
// before token_hook_lock; session_lock and token_hook_lock are never held together. Only
// refresh_lock is held across network I/O (a refresh, up to the control-plane limit, plus the
// token hook); the others only to copy or swap a value. std::shared_mutex has no poisoned state: a
// holder that failed does not stop later readers and writers.

#include <memory>
#include <shared_mutex>
#include <utility>

#include "core/api/auth_session.h"
#include "core/api/client.h"
#include "core/runtime/cancellable_mutex.h"
#include "core/runtime/clock.h"
#include "core/url/policy.h"

namespace lanternwick::api::detail {

struct ClientShared {
  ClientShared(url::BackendSettings initial, std::shared_ptr<Clock> wall_clock,
               ApiClientTimings client_timings)
      : settings(std::move(initial)), clock(std::move(wall_clock)), timings(client_timings) {}

  mutable std::shared_mutex settings_lock;
  url::BackendSettings settings;  // guarded by settings_lock

  // Held by a refresh from the decision to refresh until its store and hook call are done, and
  // by every write of `session`, so that no write can land in the middle of a refresh.
  CancellableMutex refresh_lock;

  mutable std::shared_mutex session_lock;
  auth::AuthSession session;  // guarded by session_lock; written only under refresh_lock too

  mutable std::shared_mutex token_hook_lock;
  std::shared_ptr<const TokenHook> token_hook;  // guarded by token_hook_lock; null: none

  const std::shared_ptr<Clock> clock;  // the session's wall clock
  const ApiClientTimings timings;
};

}  // namespace lanternwick::api::detail
