#pragma once
// The state of a FakeQuarrytide and the helpers its route handlers share. Internal to the fake's
// own files.
//
// Every handler locks State::mutex for its whole run: the fake serialises its requests, which keeps
// its state simple and costs nothing at test sizes.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/fake_quarrytide.h"

namespace lanternwick::testing {

struct FakeQuarrytide::State {
  struct Room {
    FakeRoom info;
    std::vector<FakeFolder> folders;     // in the order added
    std::vector<std::string> media_ids;  // in the order added
  };
  struct Token {
    bool scoped = false;      // false: an account token of `email`
    std::string email;        // account tokens
    std::string room_id;      // scoped tokens
    bool can_upload = false;  // scoped tokens
    bool can_download = false;
    std::uint64_t expires_at = 0;
  };
  struct Download {
    std::string id;
    std::string room_id;
    std::vector<std::string> media_ids;
  };
  // What one signature allows: one method on one path until a time.
  struct Grant {
    std::string method;
    std::string path;
    std::uint64_t expires_at = 0;
    std::optional<std::uint64_t> length;  // the Content-Length a PUT must declare
    bool revoked = false;
  };

  explicit State(const FakeQuarrytideOptions& options) : options(options) {}

  const FakeQuarrytideOptions& options;
  std::string origin;  // set once the service listens

  std::mutex mutex;
  std::uint64_t now = 0;  // seconds since 2030-01-01T00:00:00Z
  std::uint64_t serial = 0;
  std::mt19937_64 random{20300101};
  std::vector<FakeUser> users;
  std::vector<Room> rooms;
  std::map<std::string, FakeMedia, std::less<>> media;
  std::map<std::string, FakeLink, std::less<>> links;
  std::map<std::string, FakeLaunch, std::less<>> launches;
  std::map<std::string, Token, std::less<>> access_tokens;
  std::map<std::string, std::string, std::less<>> refresh_tokens;  // token -> email
  std::map<std::string, std::string, std::less<>> pending_2fa;     // pending token -> email
  std::size_t revoked_refresh_tokens = 0;
  std::map<std::string, Download, std::less<>> downloads;
  std::map<std::string, FakeUpload, std::less<>> uploads;
  std::unordered_map<std::string, Grant> grants;  // signature -> grant
  // The quoted MD5 ETag of each medium served so far (the content never changes once added).
  std::map<std::string, std::string, std::less<>> media_etags;
  // Download faults waiting per medium, each with the number of GETs it still takes.
  std::map<std::string, std::vector<std::pair<FakeMediaFault, int>>, std::less<>> media_faults;

  // --- Lookups (nullptr when absent).
  Room* room(std::string_view id);
  const FakeUser* user(std::string_view email) const;

  // --- Issuing.
  std::string next_id(std::string_view prefix);
  std::string secret(std::string_view prefix);  // an unguessable token text
  std::string account_token(std::string_view email);
  std::string scoped_token(const std::string& room_id, bool can_upload, bool can_download);
  std::string refresh_token(std::string_view email);
  // A signed URL on this fake for `method` of `path`.
  std::string sign(std::string_view method, const std::string& path,
                   std::optional<std::uint64_t> length = std::nullopt);

  // --- Time.
  std::string time_text(std::uint64_t seconds) const;
  std::string now_text() const { return time_text(now); }
};

// Replies.
FakeReply error_reply(int status, std::string_view text);
FakeReply json_reply(int status, const nlohmann::json& body);
FakeReply storage_error(int status, std::string_view code, std::string_view message);

// Request pieces.
std::optional<nlohmann::json> json_body(const FakeRequest& request);
std::string percent_decode(std::string_view text, bool plus_is_space);
std::map<std::string, std::string> parse_query(std::string_view query);
std::string path_param(const FakeRequest& request, const std::string& name);

// The bearer token of the request, checked: the token, or the 401 reply to send.
struct Authorised {
  const FakeQuarrytide::State::Token* token = nullptr;
  FakeReply refusal;
};
Authorised authorise(FakeQuarrytide::State& state, const FakeRequest& request);
// Whether the token opens the room (and, when asked, with the right to upload or download).
bool may_open(const FakeQuarrytide::State& state, const FakeQuarrytide::State::Token& token,
              const FakeQuarrytide::State::Room& room);
bool may_upload(const FakeQuarrytide::State& state, const FakeQuarrytide::State::Token& token,
                const FakeQuarrytide::State::Room& room);
bool may_download(const FakeQuarrytide::State& state, const FakeQuarrytide::State::Token& token,
                  const FakeQuarrytide::State::Room& room);

// Content digests (sha256_hex and crc32_hex are public, in fake_quarrytide.h).
std::string md5_hex(std::string_view bytes);
std::string content_type_for(std::string_view file_name);

// JSON of the records the replies share.
nlohmann::json session_room_json(const FakeQuarrytide::State::Room& room, std::string_view role);
nlohmann::json remote_file_json(const FakeQuarrytide::State& state, const FakeMedia& media);

// The status reply of an upload session as the status route answers it.
nlohmann::json upload_status_json(FakeQuarrytide::State& state, const FakeUpload& upload);

// Route groups.
void install_account_routes(FakeService& service, FakeQuarrytide::State& state);
void install_room_routes(FakeService& service, FakeQuarrytide::State& state);
void install_download_routes(FakeService& service, FakeQuarrytide::State& state);
void install_upload_routes(FakeService& service, FakeQuarrytide::State& state);
void install_storage_routes(FakeService& service, FakeQuarrytide::State& state);

}  // namespace lanternwick::testing
