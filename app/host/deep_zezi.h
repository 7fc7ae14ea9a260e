#pragma once
// Links of the "quarrytide" scheme: their grammar, the intent a link names, and the payloads of the
// "deep-link-open" and "deep-link-error" events.
//
// A link is an absolute URL whose action is its host ("quarrytide://room?slug=a") or, with no
// host, the first segment of its path ("quarrytide:room", "quarrytide:///room/more"); the form
// "quarrytide://open?action=review" takes the action from its first `action` pair. The query
// carries the intent's members as form-encoded pairs, keys compared exactly.
//
// A link may carry a launch token, a share token or a password: an intent holds the link as it
// came (the page needs it), while an error shows it only redacted. Neither is ever logged.
//
// Pure functions without side effects; any thread.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/host/deep_zezi_action.h"
#include "core/url/encoders.h"

namespace lanternwick::host {

inline constexpr std::string_view kDeepZeziScheme = "quarrytide";
inline constexpr std::size_t kMaxDeepZeziLinkBytes = 1'048'576;
inline constexpr std::size_t kMaxDeepZeziMediaIds = 10'000;
inline constexpr std::size_t kMaxDeepZeziTokenBytes = 8'192;

// What a link asks the page to do.
struct DeepZeziIntent {
  DeepZeziAction action = DeepZeziAction::Login;
  std::optional<std::string> slug;
  std::optional<std::string> subroom;
  std::optional<std::string> token;
  std::optional<std::string> server;
  std::optional<std::string> launch_token;  // `launchToken` or `launch_token`
  std::vector<std::string> media_ids;       // `mediaIds` and `media_ids`, split at commas
  std::string raw_url;                      // the link trimmed, otherwise as received

  friend bool operator==(const DeepZeziIntent&, const DeepZeziIntent&) = default;
};

// A refused link: the link redacted, and why it was refused.
struct DeepZeziError {
  std::string raw_url;
  std::string reason;
};

// Reads one link. A refusal is one reason text, from the first check that fails: "deep link is
// too large", "invalid deep link URL: <parser's description>", "unsupported scheme '<scheme>'",
// "missing action in deep link", "missing action query parameter", "unknown action '<as
// written>'", "deep link exceeds 10000 media ids" (checked after every pair), "deep link token is
// too large" (`token` or `launchToken` over 8,192 bytes, checked after all pairs).
std::expected<DeepZeziIntent, std::string> parse_deep_zezi(std::string_view link);

// The decoded value of the first pair whose key is exactly `key`.
std::optional<std::string> find_query_value(std::span<const url::FormPair> pairs,
                                            std::string_view key);

// The pair as a redacted link carries it: the value of `token`, `password`, `launchToken` and
// `launch_token` (exact letter case) becomes "redacted".
url::FormPair redact_deep_zezi_url(url::FormPair pair);

// The link as an error may show it: parsed (so normalised), its query pairs passed through
// redact_deep_zezi_url and written back form-encoded (no "?" when there are none), the fragment
// kept. A text that is not a URL gives "redacted invalid link".
std::string redacted_deep_zezi_link(std::string_view link);

// The error event's payload for a refused link: the link redacted, and the reason.
DeepZeziError deep_zezi_error(std::string_view link, std::string reason);

// {"action","slug","subroom","token","server","launchToken","mediaIds","rawUrl"} in this order,
// every member present (null when absent, [] for no media ids).
nlohmann::ordered_json deep_zezi_intent_json(const DeepZeziIntent& intent);
// {"rawUrl","reason"} in this order.
nlohmann::ordered_json deep_zezi_error_json(const DeepZeziError& error);

// Compact JSON text of a payload, as the events carry it.
std::string deep_zezi_json_text(const nlohmann::ordered_json& payload);

}  // namespace lanternwick::host
