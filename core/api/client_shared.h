#pragma once
// The members every copy of an ApiClient shares, in their order after the breaker and the HTTP
// client. Internal to the ApiClient's own files: the session, the refresh lock and the token hook
// join this struct, after `settings`, when the session is built.

#include <shared_mutex>
#include <utility>

#include "core/url/policy.h"

namespace lanternwick::api::detail {

struct ClientShared {
  explicit ClientShared(url::BackendSettings initial) : settings(std::move(initial)) {}

  // Read/write lock over the settings. std::shared_mutex has no poisoned state: a holder that
  // failed does not stop later readers and writers.
  mutable std::shared_mutex settings_lock;
  url::BackendSettings settings;  // guarded by settings_lock
};

}  // namespace lanternwick::api::detail
