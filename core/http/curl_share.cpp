#include "core/http/curl_share.h"

#include <csignal>
#include <memory>
#include <mutex>

namespace lanternwick::api::detail {

bool ensure_curl_global_init() {
  // libcurl's global state lives for the process; it is never cleaned up because requests may
  // still be in flight on other threads while the process exits.
  static const bool ok = [] {
    // Requests run with CURLOPT_NOSIGNAL (curl must not touch signal handlers from several
    // threads), so a write to a connection the peer has closed would raise SIGPIPE and end the
    // process; a network client ignores it and takes the EPIPE error instead.
    std::signal(SIGPIPE, SIG_IGN);
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  }();
  return ok;
}

Result<std::unique_ptr<CurlShare>> CurlShare::create() {
  if (!ensure_curl_global_init()) return fail(CoreError::network("builder error"));
  std::unique_ptr<CurlShare> share(new CurlShare());
  share->share_ = curl_share_init();
  if (share->share_ == nullptr) return fail(CoreError::network("builder error"));
  const bool ok =
      curl_share_setopt(share->share_, CURLSHOPT_LOCKFUNC, &CurlShare::lock) == CURLSHE_OK &&
      curl_share_setopt(share->share_, CURLSHOPT_UNLOCKFUNC, &CurlShare::unlock) == CURLSHE_OK &&
      curl_share_setopt(share->share_, CURLSHOPT_USERDATA, share.get()) == CURLSHE_OK &&
      curl_share_setopt(share->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
      curl_share_setopt(share->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  if (!ok) return fail(CoreError::network("builder error"));
  return share;
}

CurlShare::~CurlShare() {
  if (share_ != nullptr) curl_share_cleanup(share_);
}

void CurlShare::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<CurlShare*>(self)->locks_.at(static_cast<std::size_t>(data)).lock();
}

void CurlShare::unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<CurlShare*>(self)->locks_.at(static_cast<std::size_t>(data)).unlock();
}

}  // namespace lanternwick::api::detail
