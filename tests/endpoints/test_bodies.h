#pragma once
// Streamed request bodies for the endpoint tests.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "core/http/http_request.h"

namespace lanternwick::api::testing {

// A body held in memory, handed out in pieces; counts how often it was read.
class StringSource : public BodySource {
 public:
  explicit StringSource(std::string bytes) : bytes_(std::move(bytes)) {}

  Result<std::size_t> read(std::span<char> buffer) override {
    ++reads;
    const std::size_t n = std::min(buffer.size(), bytes_.size() - at_);
    std::memcpy(buffer.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
  }
  bool rewind() override {
    at_ = 0;
    return true;
  }

  std::atomic<int> reads{0};

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

// A body whose first read fails.
class FailingSource : public BodySource {
 public:
  Result<std::size_t> read(std::span<char>) override {
    return fail(CoreError::io("read upload part failed"));
  }
};

}  // namespace lanternwick::api::testing
