#pragma once
// FakeQuarrytide: a stateful fake of the Quarrytide service for end-to-end tests: the control-plane
// API under "/api/desktop-transfer/v1/" and the object storage its signed URLs point at, both on
// one loopback FakeService.
//
// State: users (with an optional two-factor code), rooms with their folders and media, share links,
// launch tokens, access and refresh tokens, downloads, and uploads in progress with the parts
// object storage holds. A test seeds it (add_user, add_room, add_media, ...), drives it through the
// client under test, and inspects it afterwards (upload, uploads, media, media_in).
//
// What it speaks (paths after the prefix):
//   GET health · POST auth/login, auth/verify-2fa, auth/refresh, auth/logout · POST
//   auth/zezi/resolve, auth/zezi/login · POST auth/lanternwick/claim · GET rooms · POST
//   rooms/{room}/session · GET rooms/{room}/files (page, pageSize, folder, query) · GET
//   rooms/{room}/manifest (folder, cursor, limit) · POST downloads/create · GET
//   downloads/{download}/manifest · POST downloads/{download}/renew · POST uploads/init · GET
//   uploads/{upload}/status · POST uploads/{upload}/parts · POST uploads/{upload}/complete · DELETE
//   uploads/{upload}
// Every room, file, manifest, download and upload call needs a bearer token: an account token
// (rooms the user is a member of) or a scoped token of one room (room session, link, launch claim).
// Errors come as the service sends them: {"error": "..."} with 400, 401, 403, 404 or 409.
//
// Object storage (under "/storage/"): a single PUT of the whole file, a PUT per multipart part
// answered with a quoted ETag, GET and HEAD of a stored medium with single byte ranges (206 with
// Content-Range; 416 for a range past the end). Every storage URL is signed: a signature unknown
// to the fake, used for another object or method, or past its expiry is answered 403 with an XML
// error document. A PUT whose Content-Length differs from the signed length is answered 400.
//
// Time: the fake's own clock starts at 2030-01-01T00:00:00Z and moves only with advance(); signed
// URLs and access tokens expire on it.
//
// Faults: the FakeService underneath (service()) scripts replies per route, with the patterns
// below; rate_limit() and fail_next() are shorthands for the common ones.
//
// Thread-safe: handlers run on the service's threads, the test may seed, inspect and script at any
// time. Destroy every client that pooled connections to it before the fake itself.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/fake_service.h"

namespace lanternwick::testing {

struct FakeUser {
  std::string id;
  std::string email;
  std::string password;
  std::string role = "member";
  std::optional<std::string> totp_code;  // the account requires this second factor when set
};

struct FakeFolder {
  std::string id;
  std::string name;
  std::string path;  // "a/b": the room-relative path, no leading or trailing slash
  std::optional<std::string> parent_id;
};

// A file of a room, with the bytes object storage serves for it.
struct FakeMedia {
  std::string id;  // assigned by add_media when empty
  std::string name;
  std::optional<std::string> folder_path;
  std::string content;
  std::optional<std::string> media_kind;
  bool range_supported = true;  // false: storage ignores Range and answers the whole object
};

struct FakeRoom {
  std::string id;
  std::string name;
  std::string slug;
  std::string review_room_id;  // "review-<id>" when empty
  std::string storage_backend = "r2";
  std::string access_level = "OWNER";
  bool can_upload = true;
  bool can_download = true;
  std::vector<std::string> member_emails;  // empty: every user may open it
};

struct FakeLink {
  std::string slug;
  std::string room_id;
  std::string label;
  std::optional<std::string> password;
  bool can_upload = false;
  bool can_download = true;
};

struct FakeLaunch {
  std::string token;  // single use
  std::string room_id;
  std::string label;
  std::vector<std::string> media_ids;
  std::optional<std::string> folder_path;
};

struct FakeUploadPart {
  std::string etag;  // with its quotes, as sent to the client
  std::string bytes;
};

struct FakeUpload {
  std::string id;
  std::string room_id;
  std::string file_name;
  std::optional<std::string> folder_path;
  std::string plan_request_id;
  std::uint64_t file_size = 0;
  std::string mode;  // "s3_single_put" or "s3_multipart"; empty for a non-r2 room
  std::string content_type;
  std::uint64_t part_size = 0;
  std::uint32_t part_count = 0;
  std::map<std::uint32_t, FakeUploadPart> parts;  // multipart parts object storage holds
  std::optional<std::string> object;              // the single PUT's bytes
  // "uploading", then "finalizing" (for FakeQuarrytideOptions::finalizing_polls status reads) and
  // "complete"; or "cancelled".
  std::string status = "uploading";
  std::optional<std::string> crc32;  // sent with the completion
  std::optional<std::string> error_message;  // the status' errorMessage
  std::optional<std::string> media_id;
  int finalizing_polls_left = 0;
  std::uint32_t sign_calls = 0;
};

// A fault of object storage for one GET of a stored medium (FakeQuarrytide::fault_media_get). The
// signature is checked first: a refused URL is refused whatever fault waits.
struct FakeMediaFault {
  // Only a GET whose Range header is exactly this text takes the fault; any GET when absent.
  std::optional<std::string> when_range = std::nullopt;
  // Answer this status with a storage error document in place of the object: 416 "InvalidRange"
  // (with "Content-Range: bytes */{size}"), 403 "AccessDenied" "Request has expired" (as an
  // expired signature), any other status "InternalError".
  std::optional<int> status = std::nullopt;
  // Answer 200 with the whole object.
  bool ignore_range = false;
  // Answer the Range even when If-Range names another version (a proxy that drops If-Range).
  bool ignore_if_range = false;
  // Send this Content-Range in place of the right one, or none at all.
  std::optional<std::string> content_range = std::nullopt;
  bool omit_content_range = false;
  // Drop the connection after this many body bytes.
  std::optional<std::size_t> cut_after = std::nullopt;
  // With a refusing status: send "Retry-After" with this many seconds.
  std::optional<int> retry_after_seconds = std::nullopt;
  // Wait this long before the head.
  std::chrono::milliseconds delay{0};
  // Hold the head, or the body after this many bytes, until release_stalled().
  bool stall_head = false;
  std::optional<std::size_t> stall_after = std::nullopt;
  // One byte more (+1) or fewer (-1) than the reply should carry, sent chunked (without a
  // length), so the body ends cleanly but too late or too early.
  int length_delta = 0;
};

struct FakeQuarrytideOptions {
  bool tls = false;
  std::uint64_t part_size = 5 * 1024 * 1024;
  // Files up to this size go in one PUT, larger ones in parts of part_size.
  std::uint64_t single_put_limit = 5 * 1024 * 1024;
  std::uint32_t max_part_batch_size = 100;
  std::uint64_t signed_url_ttl_seconds = 900;
  std::uint64_t access_token_ttl_seconds = 900;
  int finalizing_polls = 0;
  std::uint32_t max_manifest_page = 2000;  // most entries of one manifest page, whatever the limit
  // Signed storage URLs point at this origin ("http://host:port") in place of the fake's own: an
  // address where nothing listens gives refused connections.
  std::optional<std::string> storage_origin;
  // Set: upload URLs (single PUT and parts) point at this origin, an object store of the caller's
  // (a benchmark's nginx), and a completion is taken on trust: the fake never sees those bytes,
  // so it checks neither the parts' ETags nor the CRC-32 and publishes an empty medium.
  std::optional<std::string> external_upload_storage;
  // The port to listen on when it is free (any free one otherwise); 0: any.
  int preferred_port = 0;
  // The service's read timeout (FakeService::Options::body_read_timeout).
  std::optional<std::chrono::milliseconds> body_read_timeout = std::nullopt;
};

// The digests the fake uses: a medium's "sha256" (lowercase hex) and the completion's "crc32"
// (CRC-32 of the whole object as eight lowercase hex digits).
std::string sha256_hex(std::string_view bytes);
std::string crc32_hex(std::string_view bytes);

class FakeQuarrytide {
 public:
  static constexpr std::string_view kPrefix = "/api/desktop-transfer/v1/";
  // Route patterns, for service().script(...).
  static constexpr std::string_view kHealth = "/api/desktop-transfer/v1/health";
  static constexpr std::string_view kLogin = "/api/desktop-transfer/v1/auth/login";
  static constexpr std::string_view kVerify2fa = "/api/desktop-transfer/v1/auth/verify-2fa";
  static constexpr std::string_view kRefresh = "/api/desktop-transfer/v1/auth/refresh";
  static constexpr std::string_view kLogout = "/api/desktop-transfer/v1/auth/logout";
  static constexpr std::string_view kZeziResolve = "/api/desktop-transfer/v1/auth/zezi/resolve";
  static constexpr std::string_view kZeziLogin = "/api/desktop-transfer/v1/auth/zezi/login";
  static constexpr std::string_view kClaim = "/api/desktop-transfer/v1/auth/lanternwick/claim";
  static constexpr std::string_view kRooms = "/api/desktop-transfer/v1/rooms";
  static constexpr std::string_view kRoomSession = "/api/desktop-transfer/v1/rooms/{room}/session";
  static constexpr std::string_view kRoomFiles = "/api/desktop-transfer/v1/rooms/{room}/files";
  static constexpr std::string_view kRoomManifest =
      "/api/desktop-transfer/v1/rooms/{room}/manifest";
  static constexpr std::string_view kDownloadCreate = "/api/desktop-transfer/v1/downloads/create";
  static constexpr std::string_view kDownloadManifest =
      "/api/desktop-transfer/v1/downloads/{download}/manifest";
  static constexpr std::string_view kDownloadRenew =
      "/api/desktop-transfer/v1/downloads/{download}/renew";
  static constexpr std::string_view kUploadInit = "/api/desktop-transfer/v1/uploads/init";
  static constexpr std::string_view kUploadStatus =
      "/api/desktop-transfer/v1/uploads/{upload}/status";
  static constexpr std::string_view kUploadParts =
      "/api/desktop-transfer/v1/uploads/{upload}/parts";
  static constexpr std::string_view kUploadComplete =
      "/api/desktop-transfer/v1/uploads/{upload}/complete";
  static constexpr std::string_view kUpload = "/api/desktop-transfer/v1/uploads/{upload}";
  static constexpr std::string_view kStorageSingle = "/storage/uploads/{upload}/object";
  static constexpr std::string_view kStoragePart = "/storage/uploads/{upload}/parts/{part}";
  static constexpr std::string_view kStorageMedia = "/storage/media/{media}";

  FakeQuarrytide();
  explicit FakeQuarrytide(FakeQuarrytideOptions options);
  ~FakeQuarrytide();
  FakeQuarrytide(const FakeQuarrytide&) = delete;
  FakeQuarrytide& operator=(const FakeQuarrytide&) = delete;

  bool running() const { return service_->running(); }
  std::string origin() const { return service_->origin(); }
  FakeService& service() { return *service_; }
  const FakeQuarrytideOptions& options() const { return options_; }

  // --- Seeding.
  void add_user(FakeUser user);
  void add_room(FakeRoom room);
  // Adds the folder and any missing ancestors; answers the folder's id.
  std::string add_folder(std::string_view room_id, std::string_view path);
  // Adds the medium (and its folder); answers its id.
  std::string add_media(std::string_view room_id, FakeMedia media);
  // Puts new bytes in a stored medium (a new ETag with them), as a re-upload of the object would.
  void replace_media_content(std::string_view media_id, std::string content);
  void add_link(FakeLink link);
  void add_launch(FakeLaunch launch);
  // A valid account access token for the user, as a sign-in would have issued it.
  std::string issue_access_token(std::string_view email);
  // A valid refresh token for the user.
  std::string issue_refresh_token(std::string_view email);

  // --- Inspection.
  std::optional<FakeUpload> upload(std::string_view upload_id) const;
  std::vector<FakeUpload> uploads() const;
  std::vector<FakeMedia> media_in(std::string_view room_id) const;
  std::optional<FakeMedia> media(std::string_view media_id) const;
  std::size_t revoked_refresh_tokens() const;

  // --- Time and signatures.
  // Moves the fake's clock; signed URLs and access tokens past their expiry are refused.
  void advance(std::chrono::seconds seconds);
  // Every signed URL handed out so far is refused from now on (403), as after its expiry.
  void expire_signed_urls();
  // The fake's time as RFC 3339 text ("2030-01-01T00:15:00Z").
  std::string now_text() const;
  // A signed GET URL of a stored medium, as a download plan would carry it.
  std::string signed_media_url(std::string_view media_id);

  // --- Object-storage faults for downloads: the next `times` GETs of the medium that match the
  // fault's when_range take it (faults of one medium are tried in the order given).
  void fault_media_get(std::string_view media_id, FakeMediaFault fault, int times = 1);
  // The Range header of every storage GET of the medium so far, in arrival order ("" when the
  // request had none).
  std::vector<std::string> media_get_ranges(std::string_view media_id) const;

  // --- Faults: the next `times` requests of the route are answered so.
  void rate_limit(std::string_view method, std::string_view pattern, int retry_after_seconds,
                  int times = 1);
  void fail_next(std::string_view method, std::string_view pattern, int status,
                 std::string error_text = "", int times = 1);
  // The next `times` requests of the route get a reply head and then a dropped connection: the
  // client sees a network error.
  void drop_next(std::string_view method, std::string_view pattern, int times = 1);
  // The next `times` requests of the route are handled as usual (their effect on the fake's state
  // happens), but their replies are held by a stall until service().release_stalled().
  void hold_next_reply(std::string_view method, std::string_view pattern, int times = 1);

  // --- Upload sessions made by hand, for resumed and retried uploads.
  // Stores `upload` as a session of its room (an id is assigned when empty); answers its id.
  std::string seed_upload(FakeUpload upload);
  // Sets a session's status word and errorMessage.
  void set_upload_status(std::string_view upload_id, std::string status,
                         std::optional<std::string> error_message = std::nullopt);
  // A status reply of the stored session as it stands, but with the word `status` (sent as is,
  // white space and letter case included) and `error_message`: for scripting the status route.
  FakeReply upload_status_reply(std::string_view upload_id, std::string_view status,
                                std::optional<std::string> error_message = std::nullopt);
  // The recorded requests of one method whose path matches `pattern` (the route pattern syntax:
  // literal segments and "{name}"), in arrival order.
  std::vector<FakeRequest> requests_to(std::string_view method, std::string_view pattern) const;

  struct State;  // the fake's whole state, behind mutex_ (fake_quarrytide_state.h)

 private:
  void install_routes();

  FakeQuarrytideOptions options_;
  std::unique_ptr<State> state_;
  std::unique_ptr<FakeService>
      service_;  // declared last: it stops its threads before the state goes
};

}  // namespace lanternwick::testing
