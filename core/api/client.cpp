/*
 * Builds the API client and manages the server origin its copies share. Construction validates the
 * address first, then settles certificate checking, and only then creates the HTTP client, so a
 * failure returns before any client exists. Afterwards readers copy the settings under a shared
 * lock, and a replacement swaps them under an exclusive one.
 */
#include "core/api/client.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/api/client_shared.h"
#include "core/http/tls_policy.h"

namespace lanternwick::api {

ApiClient::ApiClient(net::CircuitBreaker breaker, HttpClient http_client,
                     std::shared_ptr<detail::ClientShared> shared)
    : breaker_(std::move(breaker)),
      http_client_(std::move(http_client)),
      shared_(std::move(shared)) {}

Result<ApiClient> ApiClient::create(std::string_view server_url, ApiClientOptions options) {
  // Copied, not moved, because with_breaker takes the same clock out of options again.
  std::shared_ptr<Clock> clock = options.clock ? options.clock : Clock::system();
  net::CircuitBreaker breaker(net::CircuitBreakerConfig{}, clock);
  return with_breaker(server_url, std::move(breaker), std::move(options));
}

Result<ApiClient> ApiClient::with_breaker(std::string_view server_url, net::CircuitBreaker breaker,
                                          ApiClientOptions options) {
  auto settings = url::BackendSettings::from_server_url(server_url);
  if (!settings) return fail(settings.error());
  // Refers into settings, so it must not be used once settings is moved into the shared state
  // below.
  const url::Url& origin = settings->server_url();

  const bool local = url::is_local_host(origin);
  const auto variable = options.read_insecure_tls_variable ? options.read_insecure_tls_variable()
                                                           : read_insecure_tls_variable();
  const bool flag = insecure_tls_flag(variable);

  HttpClientConfig config;
  // The validated URL's scheme is already lower-case.
  config.accept_invalid_local_certs = local && flag && origin.scheme() == "https";
  auto http = HttpClient::create(config);
  if (!http) return fail(http.error());

  std::shared_ptr<Clock> clock = options.clock ? std::move(options.clock) : Clock::system();
  return ApiClient(std::move(breaker), std::move(*http),
                   std::make_shared<detail::ClientShared>(std::move(*settings), std::move(clock),
                                                          options.timings));
}

url::BackendSettings ApiClient::settings() const {
  std::shared_lock lock(shared_->settings_lock);
  return shared_->settings;
}

Result<void> ApiClient::replace_settings(std::string_view server_url) {
  // Parsing comes before the lock, so bad input changes nothing and readers wait only for the
  // move.
  auto settings = url::BackendSettings::from_server_url(server_url);
  if (!settings) return fail(settings.error());
  std::unique_lock lock(shared_->settings_lock);
  shared_->settings = std::move(*settings);
  return {};
}

// Needs no settings lock; the reference lasts while some client copy keeps the shared state alive.
const ApiClientTimings& ApiClient::timings() const { return shared_->timings; }

std::string ApiClient::server_url() const { return settings().server_origin(); }

Result<url::Url> ApiClient::url(std::string_view path) const {
  // The local copy keeps the URL alive and unchanged through join, with the lock already released.
  const url::BackendSettings current = settings();
  return current.server_url().join(path);
}

}  // namespace lanternwick::api
