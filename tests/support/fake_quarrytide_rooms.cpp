// The fake's room calls: the room list, room sessions, file lists and manifest pages.

#include <algorithm>
#include <cctype>
#include <charconv>

#include "tests/support/fake_quarrytide_state.h"

namespace lanternwick::testing {
namespace {

using State = FakeQuarrytide::State;

// A decimal query value within [low, high], or nullopt.
std::optional<std::uint64_t> number_in(const std::string& text, std::uint64_t low,
                                       std::uint64_t high) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing characters, so "12x" fails though 12 was parsed. Empty text, a
  // sign, leading spaces and a value too large for 64 bits fail as well. Both bounds are
  // inclusive: with low 1 and high 200, "200" passes and "201" does not.
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

bool contains_ignoring_case(std::string_view text, std::string_view part) {
  // The cast matters because std::tolower has undefined behaviour for negative values, which a
  // plain char above 127 may be.
  const auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
  // An empty part matches every non-empty text, since std::search then returns text.begin().
  return std::search(text.begin(), text.end(), part.begin(), part.end(),
                     [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

// True for the folder itself and everything below it; an empty folder stands for the root. The
// slash test keeps siblings with a common prefix apart: "cuts/day1" is within "cuts", but "cuts2"
// is not. The size comparison must precede the index. A folder is expected without a trailing
// slash.
bool within(std::string_view path, std::string_view folder) {
  return folder.empty() || path == folder ||
         (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

// The room of the path, opened by the request's token: the room, or the reply to send.
struct Opened {
  // Either room and token are both set, or both are null and refusal holds the reply. Callers test
  // room first. The pointers are borrowed from the state and are for use while the handler holds
  // the lock.
  State::Room* room = nullptr;
  const State::Token* token = nullptr;
  FakeReply refusal;
};

// The order decides the status: a bad token is refused before the room is looked up, an unknown
// room gives 404, and a room the token may not open gives 403. The caller must hold state.mutex.
Opened open_room(State& state, const FakeRequest& request) {
  const Authorised auth = authorise(state, request);
  if (auth.token == nullptr) return {nullptr, nullptr, auth.refusal};
  State::Room* room = state.room(path_param(request, "room"));
  if (room == nullptr) return {nullptr, nullptr, error_reply(404, "Room not found")};
  if (!may_open(state, *auth.token, *room))
    return {nullptr, nullptr, error_reply(403, "Forbidden")};
  return {room, auth.token, {}};
}

nlohmann::json room_summary_json(const State& state, const State::Room& room) {
  std::uint64_t bytes = 0;
  // The total is recomputed from the content on each call. at() throws if a room lists an id that
  // state.media lacks, so a medium must be in the map whenever a room names it.
  for (const std::string& id : room.media_ids) bytes += state.media.at(id).content.size();
  return {{"id", room.info.id},
          {"roomId", room.info.id},
          {"name", room.info.name},
          {"slug", room.info.slug},
          {"accessLevel", room.info.access_level},
          {"updatedAt", state.time_text(0)},
          {"reviewRoomId", room.info.review_room_id},
          {"storageBackend", room.info.storage_backend},
          {"viewerCanUpload", room.info.can_upload},
          {"viewerCanDownload", room.info.can_download},
          {"subroomId", nullptr},
          {"subroomSlug", nullptr},
          {"subroomName", nullptr},
          {"thumbnailUrl", nullptr},
          {"fileCount", room.media_ids.size()},
          {"storageBytes", bytes}};
}

// Both times are the start of the fake's clock, and ancestorIds is empty even for a folder that
// has a parent; clients must rely on parentId or path for the nesting.
nlohmann::json folder_json(const State& state, const FakeFolder& folder) {
  return {{"id", folder.id},
          {"name", folder.name},
          {"path", folder.path},
          {"parentId", folder.parent_id ? nlohmann::json(*folder.parent_id) : nullptr},
          {"ancestorIds", nlohmann::json::array()},
          {"createdAt", state.time_text(0)},
          {"updatedAt", state.time_text(0)}};
}

void room_list_and_sessions(FakeService& service, State& state) {
  service.route("GET", FakeQuarrytide::kRooms, [&state](const FakeRequest& request) {
    std::lock_guard lock(state.mutex);
    const Authorised auth = authorise(state, request);
    if (auth.token == nullptr) return auth.refusal;
    // Listing rooms takes an account token. A scoped token is refused here even though it opens
    // its own room.
    if (auth.token->scoped) return error_reply(403, "Forbidden");
    // Made an array explicitly, because a default json is null and an account with no rooms must
    // get an empty list.
    nlohmann::json rooms = nlohmann::json::array();
    for (const State::Room& room : state.rooms) {
      // Rooms the account may not open are left out silently rather than failing the whole
      // request.
      if (may_open(state, *auth.token, room)) rooms.push_back(room_summary_json(state, room));
    }
    return json_reply(200, {{"rooms", rooms}});
  });

  service.route("POST", FakeQuarrytide::kRoomSession, [&state](const FakeRequest& request) {
    std::lock_guard lock(state.mutex);
    const Opened opened = open_room(state, request);
    if (opened.room == nullptr) return opened.refusal;
    // A scoped token may pass open_room for its own room, but it cannot be used to obtain another
    // one.
    if (opened.token->scoped) return error_reply(403, "Forbidden");
    // Only the presence of a valid body is checked; its fields are not read. Access is checked
    // first, so a refused caller gets 401, 403 or 404 whatever it sent.
    if (!json_body(request)) return error_reply(400, "a JSON object body is required");
    const State::Room& room = *opened.room;
    const std::string token =
        state.scoped_token(room.info.id, room.info.can_upload, room.info.can_download);
    return json_reply(200, {{"accessToken", token}, {"room", session_room_json(room, "member")}});
  });
}

void file_lists(FakeService& service, State& state) {
  service.route("GET", FakeQuarrytide::kRoomFiles, [&state](const FakeRequest& request) {
    std::lock_guard lock(state.mutex);
    const Opened opened = open_room(state, request);
    if (opened.room == nullptr) return opened.refusal;
    const auto query = parse_query(request.query);
    std::uint64_t page = 1;
    std::uint64_t page_size = 50;
    if (const auto p = query.find("page"); p != query.end()) {
      const auto value = number_in(p->second, 1, 1'000'000);
      if (!value) return error_reply(400, "invalid page");
      page = *value;
    }
    if (const auto p = query.find("pageSize"); p != query.end()) {
      // A size above 200 is refused, not lowered to fit, unlike the manifest's limit.
      const auto value = number_in(p->second, 1, 200);
      if (!value) return error_reply(400, "invalid pageSize");
      page_size = *value;
    }
    const auto folder = query.find("folder");
    const auto search = query.find("query");
    // Pointers into state.media avoid copying file contents. They stay valid because std::map does
    // not move its entries and the lock is held throughout.
    std::vector<const FakeMedia*> matching;
    for (const std::string& id : opened.room->media_ids) {
      const FakeMedia& media = state.media.at(id);
      // An exact match, so files in subfolders are not listed. An empty folder value selects media
      // without a folder, while leaving the parameter out selects media from all folders.
      if (folder != query.end() && media.folder_path.value_or("") != folder->second) continue;
      if (search != query.end() && !contains_ignoring_case(media.name, search->second)) continue;
      matching.push_back(&media);
    }
    nlohmann::json files = nlohmann::json::array();
    // Pages count from 1: page 3 of size 50 starts at index 100, and with 120 matches it holds
    // indexes 100 to 119. Page 4 is then an empty list with status 200, not an error. The bounds
    // above keep the product far from overflow.
    const std::uint64_t first = (page - 1) * page_size;
    for (std::uint64_t i = first; i < matching.size() && i < first + page_size; ++i) {
      files.push_back(remote_file_json(state, *matching[i]));
    }
    // The total counts the matches after filtering and before paging, so a client can work out the
    // number of pages.
    return json_reply(
        200, {{"room", session_room_json(*opened.room, "member")},
              {"pagination", {{"page", page}, {"pageSize", page_size}, {"total", matching.size()}}},
              {"files", files}});
  });
}

// Manifest pages: the folders below the asked folder, then its files (all depths), cut into pages
// of at most `limit` entries. A cursor names where the next page starts.
void manifests(FakeService& service, State& state) {
  service.route("GET", FakeQuarrytide::kRoomManifest, [&state](const FakeRequest& request) {
    std::lock_guard lock(state.mutex);
    const Opened opened = open_room(state, request);
    if (opened.room == nullptr) return opened.refusal;
    const auto query = parse_query(request.query);
    std::uint64_t limit = state.options.max_manifest_page;
    if (const auto p = query.find("limit"); p != query.end()) {
      const auto value = number_in(p->second, 1, 1'000'000);
      if (!value) return error_reply(400, "invalid limit");
      // A larger limit is lowered to the configured maximum without an error, so clients must
      // follow nextCursor rather than assume they got as many entries as they asked for.
      limit = std::min<std::uint64_t>(*value, state.options.max_manifest_page);
    }
    std::uint64_t offset = 0;
    if (const auto p = query.find("cursor"); p != query.end()) {
      // The number after "mc_" is the index of the next entry. Zero is refused, as the first page
      // is asked for without a cursor. Nothing is stored per cursor: the lists are rebuilt for
      // each request, so the folder must stay the same across pages, and entries added between
      // them can shift positions.
      const auto value = p->second.starts_with("mc_")
                             ? number_in(p->second.substr(3), 1, 1'000'000'000)
                             : std::nullopt;
      if (!value) return error_reply(400, "Invalid cursor");
      offset = *value;
    }
    const std::string folder = query.contains("folder") ? query.at("folder") : "";

    std::vector<nlohmann::json> entries_folders;
    for (const FakeFolder& f : opened.room->folders) {
      // The asked folder itself is left out and its descendants are kept. Files directly inside it
      // do count, as the loop below applies no such exclusion.
      if (f.path != folder && within(f.path, folder))
        entries_folders.push_back(folder_json(state, f));
    }
    std::vector<const FakeMedia*> entries_files;
    for (const std::string& id : opened.room->media_ids) {
      const FakeMedia& media = state.media.at(id);
      if (within(media.folder_path.value_or(""), folder)) entries_files.push_back(&media);
    }
    const std::uint64_t total = entries_folders.size() + entries_files.size();
    nlohmann::json folders = nlohmann::json::array();
    nlohmann::json files = nlohmann::json::array();
    // One index runs over folders and then files. With 3 folders, 5 files and a limit of 4, the
    // first page holds the 3 folders and file 0, and the cursor is "mc_4"; the second holds files
    // 1 to 4. An offset past the total gives empty lists.
    for (std::uint64_t i = offset; i < total && i < offset + limit; ++i) {
      if (i < entries_folders.size()) {
        folders.push_back(entries_folders[i]);
      } else {
        files.push_back(remote_file_json(state, *entries_files[i - entries_folders.size()]));
      }
    }
    // Strictly less, so a page that ends exactly at the total is the last: in that example 4 + 4
    // is not below 8. hasMore and nextCursor both derive from this value and so cannot disagree.
    const bool more = offset + limit < total;
    return json_reply(
        200,
        {{"room", session_room_json(*opened.room, "member")},
         {"generatedAt", state.now_text()},
         {"folders", folders},
         {"files", files},
         {"nextCursor", more ? nlohmann::json("mc_" + std::to_string(offset + limit)) : nullptr},
         {"hasMore", more}});
  });
}

}  // namespace

// The handlers keep references to state after this returns, so it must stay alive as long as the
// service can run them.
void install_room_routes(FakeService& service, State& state) {
  room_list_and_sessions(service, state);
  file_lists(service, state);
  manifests(service, state);
}

}  // namespace lanternwick::testing
