#pragma once
// MemorySecretStore: a SecretStore in memory that counts its calls and can be told to fail like a
// missing tool ("security keychain ... failed: cannot start").
//
// Tests read and seed `values` directly; every member is guarded by mutex_ when a task may run.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/auth/secret_store.h"

namespace lanternwick::testing {

class MemorySecretStore final : public auth::SecretStore {
 public:
  Result<std::optional<std::string>> get(std::string_view key) const override {
    std::lock_guard lock(mutex_);
    ++reads;
    if (broken) return fail(CoreError::state("security keychain read failed: cannot start"));
    auto it = values.find(std::string(key));
    if (it == values.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Result<void> set(std::string_view key, std::string_view value) const override {
    std::lock_guard lock(mutex_);
    writes.emplace_back(value);
    if (broken) return fail(CoreError::state("security keychain write failed: cannot start"));
    values[std::string(key)] = std::string(value);
    return {};
  }
  Result<void> remove(std::string_view key) const override {
    std::lock_guard lock(mutex_);
    if (broken) return fail(CoreError::state("security keychain delete failed: cannot start"));
    values.erase(std::string(key));
    return {};
  }

  mutable std::mutex mutex_;
  mutable std::map<std::string, std::string> values;
  mutable std::vector<std::string> writes;
  mutable int reads = 0;
  bool broken = false;
};

}  // namespace lanternwick::testing
