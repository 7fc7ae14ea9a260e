#pragma once
// Transfer: one request in flight: its easy handle on a pooled multi handle, driven by the thread
// that called send() or read_body().
//
// The loop is curl_multi_perform + curl_multi_poll on the private multi handle; the caller's stop
// token wakes the poll with curl_multi_wakeup (the one curl call that is safe from another thread),
// and the request's deadline bounds every poll. The body is held back by pausing the transfer in
// the write callback until a sink is attached, so the head is in the caller's hands first.
//
// Internal to the HTTP transport. Not thread-safe: one thread drives a transfer at a time.

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/http/connection_pool.h"
#include "core/http/curl_share.h"
#include "core/http/http_client.h"

namespace lanternwick::api::detail {

class ClientCore {
 public:
  ClientCore(HttpClientConfig config, std::unique_ptr<CurlShare> share)
      : config_(std::move(config)),
        share_(std::move(share)),
        pool_(config_.max_idle_per_host, config_.max_idle_total, config_.idle_timeout) {}

  const HttpClientConfig& config() const { return config_; }
  CURLSH* share() const { return share_->handle(); }
  ConnectionPool& pool() { return pool_; }

 private:
  const HttpClientConfig config_;
  const std::unique_ptr<CurlShare> share_;
  ConnectionPool pool_;
};

class Transfer {
 public:
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  // Prepares the easy handle for `request`; fails with kBuilder when it cannot be sent as given.
  static HttpResult<std::unique_ptr<Transfer>> start(std::shared_ptr<ClientCore> core,
                                                      Request request, std::stop_token stop);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Runs until the final reply head is in (or the exchange ended without one); `tick`, when
  // given, is called while nothing arrives.
  HttpResult<void> wait_for_head(const WaitTick* tick = nullptr);
  // Delivers the rest of the body to `sink` until it ends, calling `tick` (when given) while no
  // body data arrives.
  HttpResult<void> read_body(const BodySink& sink, const WaitTick* tick = nullptr);

  std::uint16_t status() const { return status_; }
  const Headers& headers() const { return headers_; }
  std::optional<std::uint64_t> content_length() const { return content_length_; }
  bool body_complete() const { return done_ && result_ == CURLE_OK; }

 private:
  Transfer(std::shared_ptr<ClientCore> core, Request request, std::stop_token stop);

  HttpResult<void> configure();
  enum class Until { kHead, kDone };
  HttpResult<void> drive(Until until, const WaitTick* tick);
  HttpError failure(CURLcode code) const;
  void finish_head();

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_read(char* data, std::size_t size, std::size_t count, void* self);
  static int on_seek(void* self, curl_off_t offset, int origin);

  std::shared_ptr<ClientCore> core_;
  Request request_;
  std::stop_token stop_;
  Deadline deadline_;

  std::string pool_key_;
  std::unique_ptr<MultiSlot> slot_;
  CURLU* url_ = nullptr;
  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;
  bool attached_ = false;  // easy_ is in slot_'s multi handle

  // Reply state, written by the callbacks on the driving thread.
  bool head_done_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  bool paused_ = false;
  std::uint16_t status_ = 0;
  Headers headers_;
  std::optional<std::uint64_t> content_length_;
  const BodySink* sink_ = nullptr;
  // The last time something arrived (the head, body data) or the tick ran; drives the tick.
  std::chrono::steady_clock::time_point quiet_since_{};
  std::optional<CoreError> sink_error_;
  std::optional<CoreError> source_error_;
  std::optional<HttpError> failed_;  // set once the exchange was abandoned; answered ever after
};

}  // namespace lanternwick::api::detail
