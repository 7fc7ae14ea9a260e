// The fake's health, sign-in, link and launch-claim calls.

#include "tests/support/fake_quarrytide_state.h"

namespace lanternwick::testing {
namespace {

using State = FakeQuarrytide::State;

// The contains check comes first because operator[] on a const json must not be given a key that
// is absent. A key holding null or a number counts as not text, so the later get<std::string>()
// calls on checked fields cannot throw a type error.
bool is_text(const nlohmann::json& body, const char* key) {
  return body.contains(key) && body[key].is_string();
}

// For optional fields: absent and null both pass, while a value of another type, such as a number,
// makes the handler answer 400.
bool is_text_or_null(const nlohmann::json& body, const char* key) {
  return !body.contains(key) || body[key].is_string() || body[key].is_null();
}

// The password and the TOTP code are left out, so sign-in replies do not carry them.
nlohmann::json user_json(const FakeUser& user) {
  return {{"id", user.id}, {"email", user.email}, {"role", user.role}};
}

// The reply of a completed sign-in or refresh: a fresh access and refresh token pair.
FakeReply account_session(State& state, const FakeUser& user) {
  // Both calls issue new tokens in state, so the caller must already hold state.mutex. A refused
  // request has to return before it gets here.
  const std::string access = state.account_token(user.email);
  const std::string refresh = state.refresh_token(user.email);
  return json_reply(
      200, {{"requires2FA", false},
            {"accessToken", access},
            {"refreshToken", refresh},
            {"expiresAt", state.time_text(state.now + state.options.access_token_ttl_seconds)},
            {"user", user_json(user)}});
}

// A link is named by its slug, or by a link text that ends in "/<slug>".
FakeLink* find_link(State& state, std::string_view text) {
  // The whole text is tried as a slug before it is taken apart. The map's transparent comparator
  // lets a string_view be looked up without building a string. The pointer returned refers to the
  // map's entry, not to the text, so it may outlive the caller's temporary string.
  if (const auto found = state.links.find(text); found != state.links.end()) return &found->second;
  const auto query = text.find_first_of("?#");
  // Query and fragment go first, then trailing slashes, so that the last segment is the slug:
  // "host/z/reel-7/?a=1" becomes "host/z/reel-7/", then "host/z/reel-7", and "reel-7" is looked
  // up. With neither mark present, query is npos and substr keeps the whole text.
  text = text.substr(0, query);
  while (text.ends_with('/')) text.remove_suffix(1);
  const auto slash = text.rfind('/');
  // Without a slash the remaining text is not searched again, so "reel-7?a=1" finds nothing
  // although "reel-7" would.
  if (slash == std::string_view::npos) return nullptr;
  const auto found = state.links.find(text.substr(slash + 1));
  return found == state.links.end() ? nullptr : &found->second;
}

void health(FakeService& service, State& state) {
  // The handler holds state by reference, as do the others here, so state must outlive the routes
  // installed on the service. This one asks for no token.
  service.route("GET", FakeQuarrytide::kHealth, [&state](const FakeRequest&) {
    // Taken even for this small reply because now_text() reads the shared clock. std::mutex is not
    // recursive, so a helper called from a handler must not lock it again.
    std::lock_guard lock(state.mutex);
    return json_reply(200, {{"ok", true}, {"bunnyEnabled", false}, {"now", state.now_text()}});
  });
}

void sign_in(FakeService& service, State& state) {
  service.route("POST", FakeQuarrytide::kLogin, [&state](const FakeRequest& request) {
    std::lock_guard lock(state.mutex);
    const auto body = json_body(request);
    if (!body || !is_text(*body, "email") || !is_text(*body, "password") ||
        !is_text_or_null(*body, "deviceId") || !is_text_or_null(*body, "deviceName")) {
      return error_reply(400, "email and password are required");
    }
    const FakeUser* user = state.user((*body)["email"].get<std::string>());
    // An unknown email and a wrong password get the same reply, so a client cannot tell the two
    // apart.
    if (user == nullptr || user->password != (*body)["password"].get<std::string>()) {
      return error_reply(401, "Invalid credentials");
    }
    // An account with a TOTP code gets no tokens yet. The pending token remembers the email, and
    // the verify route below trades it for a session.
    if (user->totp_code) {
      const std::string pending = state.secret("pending");
      state.pending_2fa[pending] = user->email;
      return json_reply(200, {{"requires2FA", true}, {"pendingToken", pending}});
    }
    return account_session(state, *user);
  });

  service.route("POST", FakeQuarrytide::kVerify2fa, [&state](const FakeRequest& request) {
    std::lock_guard lock(state.mutex);
    const auto body = json_body(request);
    if (!body || !is_text(*body, "pendingToken") || !is_text(*body, "totpCode")) {
      return error_reply(400, "pendingToken and totpCode are required");
    }
    const auto pending = state.pending_2fa.find((*body)["pendingToken"].get<std::string>());
    if (pending == state.pending_2fa.end()) return error_reply(401, "Invalid credentials");
    const FakeUser* user = state.user(pending->second);
    // A wrong code returns before the erase below, so the pending token stays usable for another
    // try.
    if (user == nullptr || user->totp_code != (*body)["totpCode"].get<std::string>()) {
      return error_reply(401, "Invalid credentials");
    }
    // Erased on success, so one pending token completes one sign-in. It happens after
    // pending->second has been read, because erasing invalidates the iterator.
    state.pending_2fa.erase(pending);
    return account_session(state, *user);
  });

  // Refresh tokens rotate: the one used is spent, the reply carries the next.
  service.route("POST", FakeQuarrytide::kRefresh, [&state](const FakeRequest& request) {
    std::lock_guard lock(state.mutex);
    const auto body = json_body(request);
    if (!body || !is_text(*body, "refreshToken")) return error_reply(400, "refreshToken required");
    const auto found = state.refresh_tokens.find((*body)["refreshToken"].get<std::string>());
    if (found == state.refresh_tokens.end()) return error_reply(401, "Invalid refresh token");
    const FakeUser* user = state.user(found->second);
    // The email is read before this erase, which would destroy it. The token is spent even when
    // its user no longer exists, so repeating the request fails at the lookup instead.
    state.refresh_tokens.erase(found);
    if (user == nullptr) return error_reply(401, "Invalid refresh token");
    return account_session(state, *user);
  });

  service.route("POST", FakeQuarrytide::kLogout, [&state](const FakeRequest& request) {
    std::lock_guard lock(state.mutex);
    const auto body = json_body(request);
    if (!body || !is_text(*body, "refreshToken")) return error_reply(400, "refreshToken required");
    // erase returns how many entries went, so a token that is unknown or already spent still gets
    // an ok reply but does not raise the counter. Tokens spent by a refresh are not counted
    // either.
    if (state.refresh_tokens.erase((*body)["refreshToken"].get<std::string>()) > 0) {
      ++state.revoked_refresh_tokens;
    }
    return json_reply(200, {{"ok", true}});
  });
}

void links(FakeService& service, State& state) {
  service.route("POST", FakeQuarrytide::kZeziResolve, [&state](const FakeRequest& request) {
    std::lock_guard lock(state.mutex);
    const auto body = json_body(request);
    if (!body || !is_text(*body, "zezi")) return error_reply(400, "zezi required");
    const FakeLink* link = find_link(state, (*body)["zezi"].get<std::string>());
    // A missing link and a link whose room is gone both end as a null room, so one 404 covers them
    // and link is known to be non-null below it.
    const State::Room* room = link == nullptr ? nullptr : state.room(link->room_id);
    if (room == nullptr) return error_reply(404, "Zezi not found");
    // Resolving issues no token and tells only whether a password is needed. The client then calls
    // the login route with the same text.
    return json_reply(200, {{"kind", "room"},
                            {"slug", link->slug},
                            {"label", link->label},
                            {"requiresPassword", link->password.has_value()},
                            {"roomId", room->info.id},
                            {"reviewRoomId", room->info.review_room_id},
                            {"storageBackend", room->info.storage_backend},
                            {"canDownload", link->can_download},
                            {"canUpload", link->can_upload}});
  });

  service.route("POST", FakeQuarrytide::kZeziLogin, [&state](const FakeRequest& request) {
    std::lock_guard lock(state.mutex);
    const auto body = json_body(request);
    if (!body || !is_text(*body, "zezi") || !is_text_or_null(*body, "password")) {
      return error_reply(400, "zezi required");
    }
    const FakeLink* link = find_link(state, (*body)["zezi"].get<std::string>());
    const State::Room* room = link == nullptr ? nullptr : state.room(link->room_id);
    if (room == nullptr) return error_reply(404, "Zezi not found");
    // A link without a password skips this block, so a password sent for it is ignored.
    if (link->password) {
      const auto& given = (*body)["password"];
      if (!given.is_string()) return error_reply(401, "Password required");
      if (given.get<std::string>() != *link->password) return error_reply(401, "Invalid password");
    }
    // The rights come from the link, not from the room's own flags, so two links to one room can
    // grant different access. The actor object below repeats the same two flags and must agree
    // with the token.
    const std::string token =
        state.scoped_token(room->info.id, link->can_upload, link->can_download);
    return json_reply(200, {{"accessToken", token},
                            {"actor",
                             {{"kind", "link"},
                              {"scopeType", "room"},
                              {"scopeKey", nullptr},
                              {"roomId", room->info.id},
                              {"reviewRoomId", room->info.review_room_id},
                              {"subroomId", nullptr},
                              {"role", "guest"},
                              {"canUpload", link->can_upload},
                              {"canDownload", link->can_download}}},
                            {"label", link->label},
                            {"storageBackend", room->info.storage_backend}});
  });
}

// Launch tokens are spent by their first claim.
void launch_claims(FakeService& service, State& state) {
  service.route("POST", FakeQuarrytide::kClaim, [&state](const FakeRequest& request) {
    std::lock_guard lock(state.mutex);
    const auto body = json_body(request);
    if (!body || !is_text(*body, "launchToken")) return error_reply(400, "launchToken required");
    const auto found = state.launches.find((*body)["launchToken"].get<std::string>());
    if (found == state.launches.end()) return error_reply(404, "Launch link not found");
    // A copy, not a reference: the erase on the next line destroys the map entry, and the launch's
    // fields are still needed for the reply.
    const FakeLaunch launch = found->second;
    // Spent before the room is looked up, so a claim whose room is missing uses up the launch too.
    state.launches.erase(found);
    const State::Room* room = state.room(launch.room_id);
    if (room == nullptr) return error_reply(404, "Launch link not found");
    // Unlike a link login, a claim takes its rights from the room's flags.
    const std::string token =
        state.scoped_token(room->info.id, room->info.can_upload, room->info.can_download);
    // Both branches are wrapped as json to give the conditional one type. A launch without a
    // folder sends null, and the same value fills both path fields of the reply.
    const auto folder =
        launch.folder_path ? nlohmann::json(*launch.folder_path) : nlohmann::json(nullptr);
    return json_reply(200, {{"accessToken", token},
                            {"accessExpiresAt",
                             state.time_text(state.now + state.options.access_token_ttl_seconds)},
                            {"roomId", room->info.id},
                            {"reviewRoomId", room->info.review_room_id},
                            {"storageBackend", room->info.storage_backend},
                            {"mediaIds", launch.media_ids},
                            {"label", launch.label},
                            {"folderPath", folder},
                            {"displayFolderPath", folder}});
  });
}

}  // namespace

// Only registers handlers and does not take the mutex itself; each handler locks it when a request
// arrives.
void install_account_routes(FakeService& service, State& state) {
  health(service, state);
  sign_in(service, state);
  links(service, state);
  launch_claims(service, state);
}

}  // namespace lanternwick::testing
