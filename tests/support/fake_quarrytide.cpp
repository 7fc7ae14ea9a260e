/*
 * Builds the fake's state and the helpers for answering requests from it, and lets a test seed,
 * inspect and disturb that state. The constructor creates the service, copies its origin into the
 * state and then installs the routes. Everything stateful meets in one State guarded by its mutex:
 * the State methods defined here take no lock and count on the caller holding it. Tokens and
 * signed URLs are table entries keyed by random text, with expiry times on the state's own clock,
 * so authorise() only has to look a bearer token up and compare times. Scripted replies bypass the
 * state and go straight to the service.
 */
#include "tests/support/fake_quarrytide.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

#include "tests/support/fake_quarrytide_state.h"

namespace lanternwick::testing {
namespace {

std::string hex(const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0xF]);
  }
  return out;
}

// The digest's length comes back through `size`, so one buffer of the library's maximum serves
// every algorithm: SHA-256 fills 32 bytes and gives 64 digits, MD5 fills 16 and gives 32.
std::string digest_hex(const EVP_MD* md, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &size, md, nullptr);
  return hex(out, size);
}

// Answers -1 for a character that is no hex digit; percent_decode() relies on that to leave
// malformed escapes alone.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  // Without this check, `text.end() - suffix.size()` would point before the start of a shorter
  // text.
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - suffix.size(), [](char a, char b) {
    // std::tolower is undefined for negative values, which a plain char may hold for non-ASCII
    // bytes, hence the casts.
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

}  // namespace

// --- State.

FakeQuarrytide::State::Room* FakeQuarrytide::State::room(std::string_view id) {
  for (Room& room : rooms) {
    if (room.info.id == id) return &room;
  }
  return nullptr;
}

const FakeUser* FakeQuarrytide::State::user(std::string_view email) const {
  for (const FakeUser& user : users) {
    if (user.email == email) return &user;
  }
  return nullptr;
}

// One counter serves all prefixes, so numbers are not consecutive per kind: with `serial` at 4, a
// user gets "user-5" and the next folder "folder-6".
std::string FakeQuarrytide::State::next_id(std::string_view prefix) {
  return std::string(prefix) + "-" + std::to_string(++serial);
}

std::string FakeQuarrytide::State::secret(std::string_view prefix) {
  // A plan signs one URL per file: the hex digits are written by hand rather than by snprintf.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(prefix);
  out += '_';
  for (int word = 0; word < 2; ++word) {
    // Each 64-bit draw gives exactly 16 digits, highest first and with leading zeros kept: 0x1f
    // becomes fourteen zeros and "1f". Two draws make 32 digits after the prefix and underscore.
    const auto value = static_cast<std::uint64_t>(random());
    for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xf];
  }
  return out;
}

// An account token names no room and has both permission flags false. The flags are not consulted
// for it: may_upload() and may_download() use the room's own when `scoped` is false.
std::string FakeQuarrytide::State::account_token(std::string_view email) {
  std::string token = secret("qat");
  access_tokens[token] =
      Token{false, std::string(email), "", false, false, now + options.access_token_ttl_seconds};
  return token;
}

// A scoped token carries no email. Its room and flags are fixed at issue, so later changes to
// users or room members do not affect it.
std::string FakeQuarrytide::State::scoped_token(const std::string& room_id, bool can_upload,
                                                bool can_download) {
  std::string token = secret("qst");
  access_tokens[token] =
      Token{true, "", room_id, can_upload, can_download, now + options.access_token_ttl_seconds};
  return token;
}

// Unlike access tokens, a refresh token is stored with its email alone and no expiry time.
std::string FakeQuarrytide::State::refresh_token(std::string_view email) {
  std::string token = secret("qrt");
  refresh_tokens[token] = std::string(email);
  return token;
}

// Records a grant under a fresh signature and puts that signature in the URL. The grant ties it to
// one method, one path and, when `length` is given, one body size.
std::string FakeQuarrytide::State::sign(std::string_view method, const std::string& path,
                                        std::optional<std::uint64_t> length) {
  std::string signature = secret("sig");
  const std::uint64_t expires = now + options.signed_url_ttl_seconds;
  grants[signature] = Grant{std::string(method), path, expires, length, false};
  // Only PUTs of upload bytes go to the external store; a GET of a medium still uses
  // `storage_origin` or, without that, the fake's own origin.
  const bool external =
      options.external_upload_storage && method == "PUT" && path.starts_with("/storage/uploads/");
  const std::string base =
      external ? *options.external_upload_storage : options.storage_origin.value_or(origin);
  return base + path + "?expires=" + std::to_string(expires) + "&signature=" + signature;
}

// `seconds` counts from the start of 2030. Flooring to whole days gives the date and the remainder
// the time of day: 90061 is one day, one hour, one minute and one second, so the text is
// "2030-01-02T01:01:01Z".
std::string FakeQuarrytide::State::time_text(std::uint64_t seconds) const {
  using namespace std::chrono;
  const sys_seconds start = sys_days{year{2030} / January / 1};
  const sys_seconds at = start + std::chrono::seconds(seconds);
  const auto day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss time{at - day};
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%04d-%02u-%02uT%02d:%02d:%02dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return buffer;
}

// --- Shared helpers.

FakeReply error_reply(int status, std::string_view text) {
  return FakeReply::json(status, nlohmann::json{{"error", text}}.dump());
}

FakeReply json_reply(int status, const nlohmann::json& body) {
  return FakeReply::json(status, body.dump());
}

// Code and message are inserted as they are, without XML escaping, so pass text free of markup
// characters.
FakeReply storage_error(int status, std::string_view code, std::string_view message) {
  FakeReply reply;
  reply.status = status;
  reply.content_type = "application/xml";
  reply.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + std::string(code) +
               "</Code><Message>" + std::string(message) + "</Message></Error>";
  return reply;
}

std::optional<nlohmann::json> json_body(const FakeRequest& request) {
  // The final `false` turns parse exceptions off: bad JSON comes back as a discarded value. That
  // case and valid JSON that is no object, such as an array, both give nullopt.
  auto value = nlohmann::json::parse(request.body, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// An incomplete or malformed escape is copied through unchanged: "a%2Fb" becomes "a/b", but "%zz"
// and a trailing "%4" stay as written.
std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        // Skips the two digits; the loop's own increment then passes the percent sign.
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

// Pairs are split before decoding, so an encoded "&" or "=" stays inside its value. A name without
// "=" gets an empty value, and only the first "=" separates: "t=a=b&c" gives t as "a=b" and c as
// "".
std::map<std::string, std::string> parse_query(std::string_view query) {
  std::map<std::string, std::string> fields;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto equals = pair.find('=');
    const std::string name = percent_decode(pair.substr(0, equals), true);
    const std::string value =
        equals == std::string_view::npos ? "" : percent_decode(pair.substr(equals + 1), true);
    fields.emplace(name, value);  // the first of repeated names wins
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return fields;
}

// A plus sign stays a plus here, since it means a space only in query strings. A missing parameter
// gives an empty string, the same as an empty one.
std::string path_param(const FakeRequest& request, const std::string& name) {
  const auto found = request.params.find(name);
  return found == request.params.end() ? std::string() : percent_decode(found->second, false);
}

// On success the token pointer is set and the reply is a default one; on failure the pointer is
// null and the reply is the 401 to send. The pointer leads into `access_tokens`, so keep the mutex
// held while using it.
Authorised authorise(FakeQuarrytide::State& state, const FakeRequest& request) {
  const auto header = request.header("Authorization");
  if (!header || !header->starts_with("Bearer ")) {
    return {nullptr, error_reply(401, "Unauthorized")};
  }
  // Skips the seven characters of "Bearer ", space included; the scheme is matched with exact
  // letter case.
  const auto found = state.access_tokens.find(std::string_view(*header).substr(7));
  if (found == state.access_tokens.end()) return {nullptr, error_reply(401, "Unauthorized")};
  // The expiry second itself is already too late: a token issued at 0 for 900 seconds works at 899
  // and is refused at 900.
  if (state.now >= found->second.expires_at) return {nullptr, error_reply(401, "Token expired")};
  return {&found->second, {}};
}

// A scoped token opens its own room and no other, whatever the member list says. An account token
// needs a user that exists and, unless the list is empty, membership.
bool may_open(const FakeQuarrytide::State& state, const FakeQuarrytide::State::Token& token,
              const FakeQuarrytide::State::Room& room) {
  if (token.scoped) return token.room_id == room.info.id;
  if (state.user(token.email) == nullptr) return false;
  const auto& members = room.info.member_emails;
  return members.empty() || std::find(members.begin(), members.end(), token.email) != members.end();
}

bool may_upload(const FakeQuarrytide::State& state, const FakeQuarrytide::State::Token& token,
                const FakeQuarrytide::State::Room& room) {
  if (!may_open(state, token, room)) return false;
  // For a scoped token its own flag decides alone, so it can allow an upload even where the room's
  // flag is false.
  return token.scoped ? token.can_upload : room.info.can_upload;
}

bool may_download(const FakeQuarrytide::State& state, const FakeQuarrytide::State::Token& token,
                  const FakeQuarrytide::State::Room& room) {
  if (!may_open(state, token, room)) return false;
  return token.scoped ? token.can_download : room.info.can_download;
}

std::string sha256_hex(std::string_view bytes) { return digest_hex(EVP_sha256(), bytes); }

std::string md5_hex(std::string_view bytes) { return digest_hex(EVP_md5(), bytes); }

std::string crc32_hex(std::string_view bytes) {
  // crc32_z takes a size_t length, where plain crc32 takes a narrower type. Starting from 0 is
  // zlib's initial value, so empty input gives "00000000".
  const auto crc = crc32_z(0L, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
  char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "%08lx", static_cast<unsigned long>(crc));
  return buffer;
}

std::string content_type_for(std::string_view file_name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".mp4", "video/mp4"},   {".mov", "video/quicktime"}, {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"}, {".png", "image/png"},       {".txt", "text/plain"},
      {".wav", "audio/wav"},
  };
  for (const auto& [suffix, type] : kTypes) {
    if (ends_with_ignoring_case(file_name, suffix)) return std::string(type);
  }
  return "application/octet-stream";
}

nlohmann::json session_room_json(const FakeQuarrytide::State::Room& room, std::string_view role) {
  return {{"roomId", room.info.id},
          {"reviewRoomId", room.info.review_room_id},
          {"storageBackend", room.info.storage_backend},
          {"roomName", room.info.name},
          {"canUpload", room.info.can_upload},
          {"canDownload", room.info.can_download},
          {"role", role}};
}

// The size is sent as decimal text, not as a number, and absent optional values become JSON null.
// The digest is computed from the whole content on each call, so it follows
// replace_media_content().
nlohmann::json remote_file_json(const FakeQuarrytide::State& state, const FakeMedia& media) {
  // Both time stamps are fixed at the clock's starting point and do not move with advance().
  const std::string stamp = state.time_text(0);
  return {{"id", media.id},
          {"originalName", media.name},
          {"displayName", nullptr},
          {"folderPath", media.folder_path ? nlohmann::json(*media.folder_path) : nullptr},
          {"displayFolderPath", media.folder_path ? nlohmann::json(*media.folder_path) : nullptr},
          {"fileSize", std::to_string(media.content.size())},
          {"sha256", sha256_hex(media.content)},
          {"storagePath", "media/" + media.id},
          {"originalBunnyStatus", nullptr},
          {"thumbnailUrl", nullptr},
          {"mediaKind", media.media_kind ? nlohmann::json(*media.media_kind) : nullptr},
          {"createdAt", stamp},
          {"updatedAt", stamp}};
}

// --- FakeQuarrytide.

FakeQuarrytide::FakeQuarrytide() : FakeQuarrytide(FakeQuarrytideOptions{}) {}

FakeQuarrytide::FakeQuarrytide(FakeQuarrytideOptions options)
    : options_(options), state_(std::make_unique<State>(options_)) {
  FakeService::Options service_options;
  service_options.tls = options_.tls;
  service_options.preferred_port = options_.preferred_port;
  service_options.body_read_timeout = options_.body_read_timeout;
  service_ = std::make_unique<FakeService>(service_options);
  // The origin is known only once the service exists, because the preferred port may be taken.
  // sign() builds URLs from it, so it is set before the routes are installed.
  state_->origin = service_->origin();
  install_routes();
}

// Handlers use the state by reference, so the service is destroyed explicitly before any member
// goes.
FakeQuarrytide::~FakeQuarrytide() { service_.reset(); }

void FakeQuarrytide::install_routes() {
  install_account_routes(*service_, *state_);
  install_room_routes(*service_, *state_);
  install_download_routes(*service_, *state_);
  install_upload_routes(*service_, *state_);
  install_storage_routes(*service_, *state_);
}

void FakeQuarrytide::add_user(FakeUser user) {
  std::lock_guard lock(state_->mutex);
  if (user.id.empty()) user.id = state_->next_id("user");
  state_->users.push_back(std::move(user));
}

void FakeQuarrytide::add_room(FakeRoom room) {
  std::lock_guard lock(state_->mutex);
  // The defaults are taken from `room.id`, so they must be filled in before the room is moved into
  // the list.
  if (room.review_room_id.empty()) room.review_room_id = "review-" + room.id;
  if (room.slug.empty()) room.slug = room.id;
  if (room.name.empty()) room.name = room.id;
  state_->rooms.push_back(State::Room{std::move(room), {}, {}});
}

namespace {

// Walks the path one segment at a time, reusing folders that exist and creating the rest, each
// with the previous one as parent. "a/b" first handles prefix "a" without a parent, then prefix
// "a/b" with name "b" and the id of "a". The caller holds the mutex, which is why add_media() uses
// this and not add_folder().
std::string add_folder_locked(FakeQuarrytide::State& state, FakeQuarrytide::State::Room& room,
                              std::string_view path) {
  std::optional<std::string> parent;
  std::string id;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string prefix(path.substr(0, end));
    const auto found = std::find_if(room.folders.begin(), room.folders.end(),
                                    [&](const FakeFolder& f) { return f.path == prefix; });
    if (found != room.folders.end()) {
      id = found->id;
    } else {
      id = state.next_id("folder");
      room.folders.push_back(
          FakeFolder{id, std::string(path.substr(start, end - start)), prefix, parent});
    }
    parent = id;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return id;
}

}  // namespace

std::string FakeQuarrytide::add_folder(std::string_view room_id, std::string_view path) {
  std::lock_guard lock(state_->mutex);
  State::Room* room = state_->room(room_id);
  if (room == nullptr) return {};
  return add_folder_locked(*state_, *room, path);
}

// An unknown room gives an empty id and stores nothing. Media of all rooms share one map keyed by
// id, so an id chosen by the caller must be unique across rooms.
std::string FakeQuarrytide::add_media(std::string_view room_id, FakeMedia media) {
  std::lock_guard lock(state_->mutex);
  State::Room* room = state_->room(room_id);
  if (room == nullptr) return {};
  if (media.id.empty()) media.id = state_->next_id("media");
  if (media.folder_path && !media.folder_path->empty()) {
    add_folder_locked(*state_, *room, *media.folder_path);
  }
  room->media_ids.push_back(media.id);
  // The id is copied out first because the medium is moved into the map on the next line.
  std::string id = media.id;
  state_->media[id] = std::move(media);
  return id;
}

// Adding a slug again replaces the earlier link.
void FakeQuarrytide::add_link(FakeLink link) {
  std::lock_guard lock(state_->mutex);
  std::string slug = link.slug;
  state_->links[slug] = std::move(link);
}

void FakeQuarrytide::add_launch(FakeLaunch launch) {
  std::lock_guard lock(state_->mutex);
  std::string token = launch.token;
  state_->launches[token] = std::move(launch);
}

// The email is not checked against the users: a token for an unknown one is issued, but may_open()
// then refuses every room.
std::string FakeQuarrytide::issue_access_token(std::string_view email) {
  std::lock_guard lock(state_->mutex);
  return state_->account_token(email);
}

std::string FakeQuarrytide::issue_refresh_token(std::string_view email) {
  std::lock_guard lock(state_->mutex);
  return state_->refresh_token(email);
}

std::optional<FakeUpload> FakeQuarrytide::upload(std::string_view upload_id) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->uploads.find(upload_id);
  if (found == state_->uploads.end()) return std::nullopt;
  return found->second;
}

std::vector<FakeUpload> FakeQuarrytide::uploads() const {
  std::lock_guard lock(state_->mutex);
  std::vector<FakeUpload> all;
  for (const auto& [id, upload] : state_->uploads) all.push_back(upload);
  return all;
}

std::vector<FakeMedia> FakeQuarrytide::media_in(std::string_view room_id) const {
  std::lock_guard lock(state_->mutex);
  std::vector<FakeMedia> all;
  if (const State::Room* room = state_->room(room_id)) {
    // at() throws for an id without a stored medium, so the room's list and the media map must
    // stay in step, as add_media() keeps them.
    for (const std::string& id : room->media_ids) all.push_back(state_->media.at(id));
  }
  return all;
}

void FakeQuarrytide::replace_media_content(std::string_view media_id, std::string content) {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->media.find(media_id);
  if (found == state_->media.end()) return;
  found->second.content = std::move(content);
  // The stored ETag belongs to the old bytes; left in place, it would make the new content look
  // unchanged.
  if (auto etag = state_->media_etags.find(media_id); etag != state_->media_etags.end()) {
    state_->media_etags.erase(etag);
  }
}

std::optional<FakeMedia> FakeQuarrytide::media(std::string_view media_id) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->media.find(media_id);
  if (found == state_->media.end()) return std::nullopt;
  return found->second;
}

std::size_t FakeQuarrytide::revoked_refresh_tokens() const {
  std::lock_guard lock(state_->mutex);
  return state_->revoked_refresh_tokens;
}

// Tokens and grants hold absolute expiry times, so moving `now` is enough to age all of them at
// once.
void FakeQuarrytide::advance(std::chrono::seconds seconds) {
  std::lock_guard lock(state_->mutex);
  state_->now += static_cast<std::uint64_t>(seconds.count());
}

void FakeQuarrytide::expire_signed_urls() {
  std::lock_guard lock(state_->mutex);
  // Marks the grants instead of moving the clock, so access tokens stay valid and URLs signed
  // afterwards work.
  for (auto& [signature, grant] : state_->grants) grant.revoked = true;
}

std::string FakeQuarrytide::now_text() const {
  std::lock_guard lock(state_->mutex);
  return state_->now_text();
}

// The medium need not exist: an unknown id still gets a signed URL.
std::string FakeQuarrytide::signed_media_url(std::string_view media_id) {
  std::lock_guard lock(state_->mutex);
  return state_->sign("GET", "/storage/media/" + std::string(media_id));
}

void FakeQuarrytide::fault_media_get(std::string_view media_id, FakeMediaFault fault, int times) {
  if (times <= 0) return;
  std::lock_guard lock(state_->mutex);
  // The fault is queued once with its remaining count, behind any earlier faults of the same
  // medium.
  state_->media_faults[std::string(media_id)].emplace_back(std::move(fault), times);
}

// Reads the service's request log and not the state, so it takes no state lock. Paths are compared
// exactly, and refused requests count too if the log holds them.
std::vector<std::string> FakeQuarrytide::media_get_ranges(std::string_view media_id) const {
  const std::string path = "/storage/media/" + std::string(media_id);
  std::vector<std::string> ranges;
  for (const FakeRequest& request : service_->requests()) {
    if (request.method != "GET" || request.path != path) continue;
    ranges.push_back(request.header("Range").value_or(""));
  }
  return ranges;
}

void FakeQuarrytide::rate_limit(std::string_view method, std::string_view pattern,
                                int retry_after_seconds, int times) {
  // Each scripted reply answers one request, so `times` replies are queued; zero or less queues
  // none.
  for (int i = 0; i < times; ++i) {
    FakeReply reply = error_reply(429, "Too many requests");
    reply.headers.emplace_back("Retry-After", std::to_string(retry_after_seconds));
    service_->script(method, pattern, std::move(reply));
  }
}

void FakeQuarrytide::fail_next(std::string_view method, std::string_view pattern, int status,
                               std::string error_text, int times) {
  for (int i = 0; i < times; ++i) {
    service_->script(
        method, pattern,
        error_text.empty() ? FakeReply::empty(status) : error_reply(status, error_text));
  }
}

}  // namespace lanternwick::testing
