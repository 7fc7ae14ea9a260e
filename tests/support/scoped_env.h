#pragma once
// ScopedEnv: sets an environment variable of the test process and restores its earlier value (or
// its absence) when the object goes away.
//
// The environment belongs to the whole process and setenv is not safe against threads that read
// it at the same time: make and drop a ScopedEnv while the test runs no other thread. Child
// processes started meanwhile inherit the changed value.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace lanternwick::testing {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (previous_)
      ::setenv(name_.c_str(), previous_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace lanternwick::testing
