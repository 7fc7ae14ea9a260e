#pragma once
// ApiClient: the system's one client of the service's control-plane API.
//
// It bundles, in this order: the circuit breaker, the HTTP client, the backend settings (the
// validated server origin), the session, the refresh lock and the token hook. The application
// shell builds exactly one at start-up (create); copies of it go to the application state, the
// authentication service and the transfer manager, and into every task that needs it.
//
// Copying is cheap and every copy sees the same origin, connection pool, circuit and session: the
// breaker's configuration is copied, everything else is a shared handle. The operations of the
// client are spread over several files by subject (settings in client.cpp; the guarded request
// path in client_request.cpp, the control-plane send in client_send.cpp, the session in
// client_session.cpp, the endpoints beside); all of them reach the shared members through
// `shared_` (see client_shared.h).
//
// The road of one control-plane call:
//   send_json            url(path), bearer token (access_token_for) when the call needs one, the
//                        JSON body, then
//   control_plane_request  request_json under the fixed 120 s control-plane limit, which runs
//   api_request          circuit check, one send, breaker record at the reply head, and then
//                        maps the status and body to the reply type or a CoreError.
// Nothing on this road retries, and a 401 never leads to a refresh: retries belong to callers.
//
// Thread-safety: every copy may be used from any thread at once. The settings and the session are
// behind read/write locks held only to copy or swap them, never across a request. The one lock held
// across network I/O is the refresh lock (single-flight refresh, see access_token). Lock order:
// the refresh lock before the session lock, and before the token-hook lock; the session and
// token-hook locks are never held together.
//
// Secrets: tokens, refresh tokens, request and reply bodies never reach a log line or an error
// text. The URLs logged by api_request are control-plane addresses, which carry none; signed
// object-storage URLs go through send_request, which logs nothing.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/api/auth_session.h"
#include "core/api/records/account.h"
#include "core/api/records/download_plan.h"
#include "core/api/records/files.h"
#include "core/api/records/health.h"
#include "core/api/records/launch.h"
#include "core/api/records/manifest.h"
#include "core/api/records/rooms.h"
#include "core/api/records/upload.h"
#include "core/error/error.h"
#include "core/http/http_client.h"
#include "core/http/http_request.h"
#include "core/json/record.h"
#include "core/net/circuit_breaker.h"
#include "core/runtime/clock.h"
#include "core/url/policy.h"
#include "core/url/url.h"

namespace lanternwick::api {

namespace detail {
struct ClientShared;
}

// Log target of the request path and the session.
inline constexpr std::string_view kApiClientLogTarget = "zididedira_zeri_dedi::api::client";

// Body limits: a 2xx body decoded as JSON, and an error body turned into an error text.
inline constexpr std::size_t kJsonBodyLimit = 64 * 1024 * 1024;
inline constexpr std::size_t kErrorBodyLimit = 1024 * 1024;

// The message of the network error a control-plane call ends with when its limit passes.
inline constexpr std::string_view kControlPlaneTimedOut = "control-plane request timed out";
// The message of the state error of ensure_same_server.
inline constexpr std::string_view kServerChangedDuringAuth =
    "connection changed while authentication was in progress; sign in again";

// The client's fixed timing. None of them is a setting: the documented values hold in the
// application, and only tests shrink them (ApiClientOptions::timings).
struct ApiClientTimings {
  // Limit of one control-plane exchange, from handing over the finished request until the reply is
  // decoded or mapped (connecting, sending, the head, the whole body).
  std::chrono::milliseconds control_plane_timeout = std::chrono::seconds(120);
  // An account session expires this long after it was written...
  std::chrono::nanoseconds account_session_lifetime = std::chrono::minutes(20);
  // ...and is refreshed once this much or less of it remains.
  std::chrono::nanoseconds refresh_margin = std::chrono::seconds(120);
  // The manifest listing's first retry wait (doubling per retry) and its page cap (see
  // manifest_listing.h).
  std::chrono::milliseconds manifest_first_retry_delay{250};
  std::size_t manifest_page_cap = 1'000;
};

// Told every refresh token the client stores for an account session, on the thread that stores
// it (which waits for it to return), after the session lock is released but while the refresh
// lock is held: it must not write the client's session itself. It cannot fail the store; an
// exception it throws is dropped. `origin` is server_url() at that moment: the server the token
// came from, so that it is never sent to another one.
using TokenHook = std::function<void(const std::string& refresh_token, const std::string& origin)>;

// What construction reads from the outside world, replaceable by tests.
struct ApiClientOptions {
  // Reads the insecure-TLS variable (kInsecureTlsVariable); called exactly once per construction.
  std::function<std::optional<std::string>()> read_insecure_tls_variable;
  // The wall clock of the session (time of writing, expiry), and the breaker's clock (create
  // only; with_breaker takes the breaker as built). The system clock when none.
  std::shared_ptr<Clock> clock;
  // Test seam: the documented values unless a test shrinks them.
  ApiClientTimings timings;
};

// The optional query of a file list: each field is sent only when it has a value.
struct FileListQuery {
  std::optional<std::uint32_t> page = std::nullopt;
  std::optional<std::uint32_t> page_size = std::nullopt;
  std::optional<std::string> folder = std::nullopt;
  std::optional<std::string> query = std::nullopt;  // the search text
};

class ApiClient {
 public:
  // Builds the client for the origin `server_url` with a breaker of the default configuration
  // (30 s failure window, 60 s cool-down, threshold 5).
  static Result<ApiClient> create(std::string_view server_url, ApiClientOptions options = {});
  // The constructor proper, taking over `breaker`:
  //   1. validate_server_url on the text (its error is returned unchanged);
  //   2. whether the origin's host is this computer;
  //   3. the insecure-TLS variable, read once;
  //   4. certificate verification is skipped for connections to this computer only when the
  //      origin is local, https, and the variable is on; every other connection is verified,
  //      and the decision never changes for the life of the client;
  //   5. the HTTP client (a failure is a network error with the client's description);
  //   6. the members, in their order.
  static Result<ApiClient> with_breaker(std::string_view server_url, net::CircuitBreaker breaker,
                                        ApiClientOptions options = {});

  // A copy of the current settings.
  url::BackendSettings settings() const;
  // Validates `server_url` and, when valid, replaces the settings whole; on failure the settings
  // stay as they were. Touches nothing else: the HTTP client and its certificate decision, the
  // session and the breaker stay as they are.
  Result<void> replace_settings(std::string_view server_url);
  // The current origin as text: "https://example.com", "http://localhost:8080" (no trailing
  // slash; the port only when not the scheme's default).
  std::string server_url() const;
  // `path` resolved against the current origin, as the URL Standard resolves a reference; the
  // service paths start with "/api/desktop-transfer/v1/", a query stays. A resolution failure is
  // an invalid_input error with the parser's description.
  Result<url::Url> url(std::string_view path) const;

  net::CircuitBreaker& breaker() { return breaker_; }
  const net::CircuitBreaker& breaker() const { return breaker_; }
  const HttpClient& http_client() const { return http_client_; }
  const ApiClientTimings& timings() const;

  // ---- Guarded requests and reply mapping (client_request.cpp) ------------------------------
  //
  // `stop`: requesting it abandons the exchange at once (its connection is closed); the call then
  // fails with a network error that the caller, having stopped waiting, discards. An abandoned
  // exchange is neither counted by the breaker nor logged.

  // Sends `request` once through the circuit breaker and answers at the reply head, any status.
  //   - circuit open (cool-down running): circuit_open, nothing sent;
  //   - no reply: a time-out, a failure to connect or to send counts one breaker failure (a
  //     request that cannot be built or a failed redirect does not); the warning "api_request
  //     transport error" carries the failure with the URL; the error is network with the
  //     transport's fixed description ("error sending request", "builder error", ...);
  //   - 500 to 599: one breaker failure, the warning "api_request server error" with `status`, and
  //     the reply is returned;
  //   - any other status: a breaker success (closes the circuit), the reply is returned.
  // Runs in the span "api_request" (field `method`). For control-plane requests only: it logs the
  // URL.
  Result<Response> api_request(Request request, std::stop_token stop = {}) const;

  // api_request, then: 2xx: the body (read_body, 64 MiB) decoded as T by the strict reader
  // (json::read_json<T>; a reading failure, an empty body included, is a network error with the
  // reader's text); any other status: the error of the status table (core/api/reply_mapping.h)
  // with the service's text (error_message), or the reason phrase when it gives none. Failures of
  // reading or decoding a body leave the breaker as the head left it. Never retries, never
  // refreshes a token.
  template <class T>
  Result<T> request_json(Request request, std::stop_token stop = {}) const {
    auto text = request_text(std::move(request), std::move(stop));
    if (!text) return fail(std::move(text.error()));
    return json::read_json<T>(*text);
  }
  // request_json without the decode: the 2xx body as text.
  Result<std::string> request_text(Request request, std::stop_token stop = {}) const;

  // The whole body of `response`, at most `limit` bytes. A declared length above the limit fails
  // before anything is read; a body that grows past it fails as soon as it does (exactly `limit`
  // bytes is accepted). Too large: invalid_input "server JSON response exceeds {limit in MiB}
  // MiB"; unreadable: network with the transport's description.
  static Result<std::string> read_body(Response& response, std::size_t limit);
  // The service's error text of a failed reply (body read under kErrorBodyLimit, see
  // error_text_from_body); empty when the body gives none, is too large or cannot be read.
  static std::string error_message(Response& response);
  // The same for a failed object-storage PUT (object_storage_error_text): a store's error
  // document can carry the signed request's credential and signature, so only its code and
  // message are kept.
  static std::string object_storage_error_message(Response& response);

  // The plain send of the download pipeline: no breaker, no status mapping, no log. The reply
  // (any status) or a network error with the transport's description. Safe for signed URLs.
  Result<Response> send_request(Request request, std::stop_token stop = {}) const;
  // The same, calling `tick` while the reply head has not arrived; the tick's error comes back
  // unchanged.
  Result<Response> send_request(Request request, std::stop_token stop, const WaitTick& tick) const;

  // ---- Control-plane send (client_send.cpp) --------------------------------------------------

  // The single control-plane step, in this order:
  //   1. url(path) on the origin current now (its invalid_input error: nothing else happens);
  //   2. when auth_required: access_token_for that address (may refresh first; its error is the
  //      result and nothing is sent, unauthorized when signed out; a change of server origin
  //      while the token was fetched fails with ensure_same_server's error), sent as
  //      "Authorization: Bearer <token>"; without auth_required the session is not read;
  //   3. the body, when given: compact JSON, object keys in ascending byte order, Content-Type
  //      "application/json"; without one, no body and no Content-Type;
  //   4. control_plane_request.
  // Runs in the span "request_json" (fields `method`, `auth_required`, `path`). The limit of step
  // 4 starts after the token is in hand.
  template <class T>
  Result<T> send_json(Method method, std::string_view path, std::optional<nlohmann::json> body,
                      bool auth_required, std::stop_token stop = {}) const {
    auto text = send_json_text(method, path, std::move(body), auth_required, std::move(stop));
    if (!text) return fail(std::move(text.error()));
    return json::read_json<T>(*text);
  }
  Result<std::string> send_json_text(Method method, std::string_view path,
                                     std::optional<nlohmann::json> body, bool auth_required,
                                     std::stop_token stop = {}) const;

  // request_json under the control-plane limit (timings().control_plane_timeout, 120 s). When the
  // limit passes first, the exchange is abandoned and the result is network "control-plane request
  // timed out"; the breaker records nothing for it. A reply complete when the limit passes is
  // returned.
  template <class T>
  Result<T> control_plane_request(Request request, std::stop_token stop = {}) const {
    auto text = control_plane_text(std::move(request), std::move(stop));
    if (!text) return fail(std::move(text.error()));
    return json::read_json<T>(*text);
  }
  Result<std::string> control_plane_text(Request request, std::stop_token stop = {}) const;

  // send_json<AccountSessionResponse>(POST, path, body, no bearer): the sign-in and two-factor
  // calls.
  Result<AccountSessionResponse> post_session_request(std::string_view path, nlohmann::json body,
                                                      std::stop_token stop = {}) const;

  // ---- Account session (client_session.cpp) ---------------------------------------------------
  //
  // The session starts signed out and lives in memory only (keeping it across runs is the
  // authentication service's business). Every write of it happens under the refresh lock, so a
  // refresh that is under way finishes, store included, before a sign-in, a scoped session or a
  // sign-out replaces its result: the last writer is always the one that came last.

  // The bearer token for a control-plane call, taken immediately before it is sent:
  //   signed out: unauthorized ("authentication required"), no request;
  //   scoped: its token, at any time;
  //   account with more than the refresh margin (120 s) left: its token (fast path: one read
  //   lock, no refresh lock, no network);
  //   otherwise: under the refresh lock (waiting while another caller refreshes, then deciding
  //   again), refresh_session with the refresh token. A successful refresh gives the session's
  //   token afterwards (the new one, or the old one when the reply lacked a token; unauthorized
  //   when the session meanwhile became signed out or scoped). A failed one gives the old token,
  //   with the warning "account token refresh deferred until the next request", while it has not
  //   expired, and the refresh's error once it has; the session stays as it was either way.
  // Refreshes never run side by side: callers that waited take the new token without a request.
  // Requesting `stop` abandons the wait or the refresh at once (a network error).
  Result<std::string> access_token(std::stop_token stop = {}) const;

  // access_token for a request to `target` (an address joined to the origin before the token
  // was asked for), then the check that the current server origin is still `target`'s origin:
  // when it changed meanwhile, ensure_same_server's error and the token is withheld. Every
  // request that carries a bearer token gets it through here (send_json does; endpoints that
  // build their own GET use it in place of access_token), so a token never goes to a server
  // other than the one it was issued for. An endpoint that builds its own GET:
  //   auto address = url(path_and_query);             // its invalid_input error: nothing sent
  //   auto token = access_token_for(*address, stop);  // its error: nothing sent
  //   request.header("Authorization", "Bearer " + *token);
  //   return control_plane_request<FileListResponse>(std::move(request), stop);
  // (Equivalent: note server_url() before url(), and run ensure_same_server with it after
  // access_token.)
  Result<std::string> access_token_for(const url::Url& target, std::stop_token stop = {}) const;

  // Exchanges `refresh_token` at POST /api/desktop-transfer/v1/auth/refresh (no bearer; body
  // {"deviceId", "deviceName", "refreshToken"}, a missing device value as null) through
  // control_plane_request. After the reply, when the origin changed since the call began, the
  // reply is dropped and the result is ensure_same_server's error; otherwise, when the reply
  // carries both tokens, they are stored (store_account_session, hook included). The result is
  // the whole reply either way. Holds the refresh lock throughout, so it never overlaps another
  // refresh or a write of the session.
  Result<AccountSessionResponse> refresh_session(std::string refresh_token,
                                                 std::optional<std::string> device_name,
                                                 std::optional<std::string> device_id,
                                                 std::stop_token stop = {}) const;

  // Replaces the session, whatever it holds, with an account session expiring the session
  // lifetime (20 min) from now, then tells the token hook (when one is installed) the refresh
  // token. Waits for a refresh under way. Cannot fail.
  void store_account_session(std::string access_token, std::string refresh_token);
  // Replaces the session with a scoped one. Waits for a refresh under way; calls no hook.
  void set_scoped_session(std::string access_token);
  // Signs out: waits for a refresh under way (its store included), then SignedOut. The token
  // hook is left as it is.
  void clear_session();
  // Installs `hook`, or removes the hook with none (an empty function counts as none). Applies to
  // every store that starts after this call.
  void set_token_hook(std::optional<TokenHook> hook);

  // Success when server_url() is now exactly `origin`; else the state error
  // "connection changed while authentication was in progress; sign in again". Callers note
  // server_url() before an authentication request and check it after the reply.
  Result<void> ensure_same_server(std::string_view origin) const;

  // The refresh token of an account session, none when signed out or scoped.
  std::optional<std::string> account_refresh_token() const;
  // A copy of the session (for the authentication service's decisions; it holds secrets).
  auth::AuthSession session() const;
  // Threads waiting for the refresh lock now (tests use it to know a writer has reached it).
  std::size_t refresh_lock_waiters() const;

  // ---- Endpoints (endpoints_*.cpp, manifest_listing.cpp) -------------------------------------
  //
  // One operation per call of the service. They keep no state, retry nothing
  // and write no session: each builds its path and body and hands them to send_json (or, where
  // noted, builds its request and hands it to control_plane_request), so every one runs under the
  // 120 s control-plane limit, the circuit breaker and the reply mapping, and its failure is that
  // CoreError unchanged. Identifiers (room, download, upload ids) go into the path as exactly one
  // percent-encoded segment; an empty id, "." and ".." are refused (invalid_input) before anything
  // is sent. Bodies are compact JSON with their keys in ascending byte order.
  // Any thread, any number at once, on any copy.

  // --- Accounts, links and launch claims (endpoints_account.cpp); none sends a bearer token.

  // GET health.
  Result<HealthResponse> health(std::stop_token stop = {}) const;
  // POST auth/login {deviceId, deviceName, email, password}; device values null when absent.
  Result<AccountSessionResponse> login(std::string_view email, std::string_view password,
                                       std::optional<std::string> device_name,
                                       std::optional<std::string> device_id,
                                       std::stop_token stop = {}) const;
  // POST auth/verify-2fa {deviceId, deviceName, pendingToken, totpCode}.
  Result<AccountSessionResponse> verify_2fa(std::string_view pending_token, std::string_view code,
                                            std::optional<std::string> device_name,
                                            std::optional<std::string> device_id,
                                            std::stop_token stop = {}) const;
  // POST auth/logout {refreshToken}; the reply is read as any JSON value and dropped (an empty or
  // non-JSON body is a network error).
  Result<void> logout(std::string_view refresh_token, std::stop_token stop = {}) const;
  // POST auth/zezi/resolve {zezi}.
  Result<ZeziResolveResponse> resolve_zezi(std::string_view link, std::stop_token stop = {}) const;
  // POST auth/zezi/login {password, zezi}; password null when absent.
  Result<ZeziLoginResponse> login_zezi(std::string_view link, std::optional<std::string> password,
                                       std::stop_token stop = {}) const;
  // POST auth/lanternwick/claim {launchToken} to `server`, which must pass validate_server_url and
  // be the configured origin; otherwise invalid_input "This link targets {claim origin}, but
  // Lanternwick is connected to {configured origin}. Change Connection settings before opening
  // it" and nothing is sent. When the configured origin changed while the claim was under way,
  // the reply is dropped and ensure_same_server's error is the result.
  Result<LanternwickClaimResponse> claim_lanternwick_launch(std::string_view server,
                                                            std::string_view launch_token,
                                                            std::stop_token stop = {}) const;

  // --- Rooms, files and manifests (endpoints_rooms.cpp, manifest_listing.cpp); bearer token.

  // GET rooms.
  Result<RoomListResponse> list_rooms(std::stop_token stop = {}) const;
  // POST rooms/{room id}/session {}. The reply carries a room token that the caller makes the
  // session; when the server origin changed while the call was under way the reply is dropped
  // and ensure_same_server's error is the result, as for the other sign-in flows.
  Result<RoomSessionResponse> create_room_session(std::string_view room_id,
                                                  std::stop_token stop = {}) const;
  // GET rooms/{room id}/files?page&pageSize&folder&query, each only when given (an empty text is
  // sent as an empty value).
  Result<FileListResponse> list_files(std::string_view room_id, const FileListQuery& query = {},
                                      std::stop_token stop = {}) const;
  // One GET rooms/{room id}/manifest?folder&cursor&limit=2000 (folder and cursor when given).
  Result<RoomManifestResponse> manifest_page(std::string_view room_id,
                                             const std::optional<std::string>& folder,
                                             const std::optional<std::string>& cursor,
                                             std::stop_token stop = {}) const;
  // Every page of the manifest merged, with bounded retries of a failed page: see
  // manifest_listing.h for the caps, the retries and their errors.
  Result<RoomManifestResponse> list_manifest(std::string_view room_id,
                                             const std::optional<std::string>& folder = {},
                                             std::stop_token stop = {}) const;

  // --- Download plans (endpoints_downloads.cpp); bearer token.

  // POST downloads/create {mediaIds (in the order given), roomId}.
  Result<CreateDownloadResponse> create_download(std::string_view room_id,
                                                 std::span<const std::string> media_ids,
                                                 std::stop_token stop = {}) const;
  // GET downloads/{download id}/manifest.
  Result<DownloadManifestResponse> download_manifest(std::string_view download_id,
                                                     std::stop_token stop = {}) const;
  // POST downloads/{download id}/renew {}: fresh signed URLs.
  Result<RenewDownloadResponse> renew_download(std::string_view download_id,
                                               std::stop_token stop = {}) const;

  // --- Upload control plane (endpoints_uploads.cpp); bearer token.

  // POST uploads/init with the upload pipeline's own body.
  Result<UploadInitResponse> init_upload(nlohmann::json body, std::stop_token stop = {}) const;
  // GET uploads/{upload id}/status.
  Result<UploadStatusResponse> get_upload_status(std::string_view upload_id,
                                                 std::stop_token stop = {}) const;
  // POST uploads/{upload id}/parts {partNumbers}: one call for exactly the numbers given, in their
  // order (an empty list sends an empty array). Batching is the caller's.
  Result<SignUploadPartsResponse> sign_upload_parts(std::string_view upload_id,
                                                    std::span<const std::uint32_t> part_numbers,
                                                    std::stop_token stop = {}) const;
  // POST uploads/{upload id}/complete {crc32 (only when given), parts}.
  Result<UploadCompleteResponse> complete_multipart_upload(
      std::string_view upload_id, std::span<const CompletedUploadPart> parts,
      const std::optional<std::string>& crc32, std::stop_token stop = {}) const;
  // POST uploads/{upload id}/complete {crc32} when given, else {}.
  Result<UploadCompleteResponse> complete_single_upload(std::string_view upload_id,
                                                        const std::optional<std::string>& crc32,
                                                        std::stop_token stop = {}) const;
  // DELETE uploads/{upload id}: the release of a session, and the user's cancellation.
  Result<UploadCancelResponse> release_upload(std::string_view upload_id,
                                              std::stop_token stop = {}) const;

  // ---- Object storage: bytes to signed URLs (endpoints_object_storage.cpp) --------------------
  //
  // One PUT of `body` to `signed_url` on this client's HTTP client, with exactly the headers
  // Content-Type (`content_type` unchanged) and Content-Length (`content_length` in decimal): no
  // bearer token, not seen by the circuit breaker (sent while it is open, never counted), no time
  // limit beyond the HTTP client's connect limit. `body` must yield exactly `content_length` bytes;
  // it is pulled while the request is sent, never held whole, and dropped unread when the URL is
  // refused. `stop` abandons the request at once.
  //
  // Failures:
  //   the URL fails validate_transfer_url          invalid_input with the check's text, unsent;
  //   no reply (connect, TLS, a bad header value,  network with the transport's description
  //   an error of the body stream)                 ("error sending request", ...);
  //   a status outside 200..299                    server with the status and the reply's own
  //                                                text (object_storage_error_message: a JSON
  //                                                message, or only the code and message of an
  //                                                XML error document), else the status's
  //                                                reason phrase, else "direct upload failed".
  // Signed URLs are secrets: no error text or log line of these operations contains one.

  // A part of a multipart upload. Answers the reply's first ETag header, trimmed of spaces and
  // tabs at both ends and otherwise as sent (quotes kept); a 2xx reply without one made of visible
  // ASCII and tabs, or with a blank one, is network "direct upload response missing ETag". The
  // reply body is not read.
  Result<std::string> put_part(std::string_view signed_url, std::string_view content_type,
                               std::uint64_t content_length, std::shared_ptr<BodySource> body,
                               std::stop_token stop = {}) const;
  // The whole file in one PUT; any 2xx reply is success.
  Result<void> put_single(std::string_view signed_url, std::string_view content_type,
                          std::uint64_t content_length, std::shared_ptr<BodySource> body,
                          std::stop_token stop = {}) const;

 private:
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  // The one completion step of both kinds: POST `path` (uploads/{id}/complete) with `body`.
  Result<UploadCompleteResponse> complete_upload(std::string path, nlohmann::json body,
                                                 std::stop_token stop) const;

  ApiClient(net::CircuitBreaker breaker, HttpClient http_client,
            std::shared_ptr<detail::ClientShared> shared);

  Result<Response> guarded_send(Request request, std::stop_token stop, Deadline deadline) const;
  Result<std::string> mapped_text(Request request, std::stop_token stop, Deadline deadline) const;
  // refresh_session and store_account_session for a caller that holds the refresh lock.
  Result<AccountSessionResponse> refresh_session_locked(std::string refresh_token,
                                                        std::optional<std::string> device_name,
                                                        std::optional<std::string> device_id,
                                                        std::stop_token stop) const;
  void store_account_session_locked(std::string access_token, std::string refresh_token) const;

  // Its operations are internally synchronised and shared by every copy, so const requests may
  // record into it.
  mutable net::CircuitBreaker breaker_;
  HttpClient http_client_;
  std::shared_ptr<detail::ClientShared> shared_;  // settings, session, refresh lock, token hook
};

// ensure_same_server as a free function of the client.
inline Result<void> ensure_same_server(const ApiClient& client, std::string_view origin) {
  return client.ensure_same_server(origin);
}

}  // namespace lanternwick::api
