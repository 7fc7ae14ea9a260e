#pragma once
// CurlShare: the share handle behind every request of one HttpClient: the name-lookup cache and
// the TLS session cache, guarded by one mutex per kind of shared data as libcurl requires when
// easy handles on several threads use the same share.
//
// Internal to the HTTP transport. Must outlive every easy handle that was given it.

#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>

#include "core/error/error.h"

namespace lanternwick::api::detail {

class CurlShare {
 public:
  // Initialises libcurl for the process (once) and builds the share handle.
  static Result<std::unique_ptr<CurlShare>> create();
  ~CurlShare();
  CurlShare(const CurlShare&) = delete;
  CurlShare& operator=(const CurlShare&) = delete;

  CURLSH* handle() const { return share_; }

 private:
  CurlShare() = default;
  static void lock(CURL* easy, curl_lock_data data, curl_lock_access access, void* self);
  static void unlock(CURL* easy, curl_lock_data data, void* self);

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

// Initialises libcurl once for the life of the process; answers false when that failed.
bool ensure_curl_global_init();

}  // namespace lanternwick::api::detail
