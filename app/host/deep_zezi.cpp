/*
 * Reads application links into intents and builds the JSON payloads for accepted and refused ones.
 * Parsing runs as a chain of checks in which the first failure returns its reason: size, URL
 * syntax, scheme, action, then the query pairs and the limits on them. A refused link goes through
 * deep_zezi_error, which rewrites it with the secret-bearing query values replaced, while an
 * intent keeps the trimmed link unchanged. Both sides decode the query through query_pairs, so
 * they see the same keys.
 */
#include "app/host/deep_zezi.h"

#include <array>
#include <utility>

#include "core/text/ascii.h"
#include "core/text/utf8.h"
#include "core/url/url.h"

namespace lanternwick::host {
namespace {

using Refusal = std::unexpected<std::string>;

// Expects lower-case text. Names come from deep_zezi_action_name, so the spelling lives in one
// place, but a new action is recognised only once it is listed here too.
std::optional<DeepZeziAction> action_named(std::string_view lowered) {
  static constexpr std::array<DeepZeziAction, 4> kActions = {
      DeepZeziAction::Login, DeepZeziAction::Room, DeepZeziAction::Review,
      DeepZeziAction::Download};
  for (const DeepZeziAction action : kActions) {
    if (deep_zezi_action_name(action) == lowered) return action;
  }
  return std::nullopt;
}

// The host when the link has a non-empty one, else the first segment of the path once its
// leading slashes are gone.
std::string action_part(const url::Url& link) {
  std::string host = link.host_text();
  if (!host.empty()) return host;
  const std::string path = link.path();
  std::string_view rest = path;
  while (rest.starts_with('/')) rest.remove_prefix(1);
  return std::string(rest.substr(0, rest.find('/')));
}

std::vector<url::FormPair> query_pairs(const url::Url& link) {
  if (!link.query()) return {};
  return url::parse_form_urlencoded(*link.query());
}

void append_media_ids(std::vector<std::string>& ids, std::string_view value) {
  // Adds to what earlier pairs left in the list. Pieces are trimmed and blank ones dropped: "a,,
  // b" adds "a" and "b". The last piece has no comma after it, so the loop tests for the end only
  // after handling the piece.
  while (true) {
    const std::size_t comma = value.find(',');
    const std::string_view piece = text::trim_white_space(value.substr(0, comma));
    if (!piece.empty()) ids.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace

std::expected<DeepZeziIntent, std::string> parse_deep_zezi(std::string_view link) {
  const std::string_view trimmed = text::trim_white_space(link);
  // Checked before parsing, so an oversized link costs no more than the trim.
  if (trimmed.size() > kMaxDeepZeziLinkBytes) return Refusal("deep link is too large");

  Result<url::Url> parsed = url::Url::parse(trimmed);
  if (!parsed) return Refusal("invalid deep link URL: " + parsed.error().message());
  if (parsed->scheme() != kDeepZeziScheme) {
    return Refusal("unsupported scheme '" + parsed->scheme() + "'");
  }

  const std::vector<url::FormPair> pairs = query_pairs(*parsed);
  std::string action_text = action_part(*parsed);
  if (action_text.empty()) return Refusal("missing action in deep link");
  if (text::ascii_iequals(action_text, "open")) {
    // The action named here is not resolved a second time: a nested "open" goes to action_named
    // like any other text. action_text keeps its letter case for the refusal message, and only a
    // lowered copy is compared.
    std::optional<std::string> named = find_query_value(pairs, "action");
    if (!named) return Refusal("missing action query parameter");
    action_text = std::move(*named);
  }
  const std::optional<DeepZeziAction> action = action_named(text::ascii_lowercase(action_text));
  if (!action) return Refusal("unknown action '" + action_text + "'");

  DeepZeziIntent intent;
  intent.action = *action;
  // A repeated key overwrites, so the last slug or token wins, whereas find_query_value takes the
  // first action. Media ids accumulate across both spellings instead. Unknown keys are ignored.
  for (const url::FormPair& pair : pairs) {
    const std::string& key = pair.name;
    if (key == "slug") {
      intent.slug = pair.value;
    } else if (key == "subroom") {
      intent.subroom = pair.value;
    } else if (key == "token") {
      intent.token = pair.value;
    } else if (key == "server") {
      intent.server = pair.value;
    } else if (key == "launchToken" || key == "launch_token") {
      intent.launch_token = pair.value;
    } else if (key == "mediaIds" || key == "media_ids") {
      // The limit applies to the total so far: exactly 10,000 ids pass, and the pair that brings
      // the list to 10,001 ends the parse.
      append_media_ids(intent.media_ids, pair.value);
    }
    // One pair may split into more pieces than the limit; the link is refused at that pair.
    if (intent.media_ids.size() > kMaxDeepZeziMediaIds) {
      return Refusal("deep link exceeds " + std::to_string(kMaxDeepZeziMediaIds) + " media ids");
    }
  }
  // Runs after the loop and so measures the values the intent ends up with, in decoded bytes.
  if ((intent.token && intent.token->size() > kMaxDeepZeziTokenBytes) ||
      (intent.launch_token && intent.launch_token->size() > kMaxDeepZeziTokenBytes)) {
    return Refusal("deep link token is too large");
  }
  intent.raw_url = std::string(trimmed);
  return intent;
}

std::optional<std::string> find_query_value(std::span<const url::FormPair> pairs,
                                            std::string_view key) {
  for (const url::FormPair& pair : pairs) {
    if (pair.name == key) return pair.value;
  }
  return std::nullopt;
}

// Works on decoded pairs, so a key written as "%74oken" is recognised as "token".
url::FormPair redact_deep_zezi_url(url::FormPair pair) {
  const std::string& key = pair.name;
  if (key == "token" || key == "password" || key == "launchToken" || key == "launch_token") {
    pair.value = "redacted";
  }
  return pair;
}

std::string redacted_deep_zezi_link(std::string_view link) {
  Result<url::Url> parsed = url::Url::parse(text::trim_white_space(link));
  // Without a parsed query there are no pairs to redact, so none of the text is shown.
  if (!parsed) return "redacted invalid link";

  std::vector<url::FormPair> pairs = query_pairs(*parsed);
  for (url::FormPair& pair : pairs) pair = redact_deep_zezi_url(std::move(pair));

  // The serialisation ends in "?" query and "#" fragment, each written as held; cut both off and
  // put the redacted query back in front of the fragment.
  const std::optional<std::string>& query = parsed->query();
  const std::optional<std::string>& fragment = parsed->fragment();
  std::string text = parsed->href();
  const std::size_t tail = (query ? query->size() + 1 : 0) + (fragment ? fragment->size() + 1 : 0);
  text.resize(text.size() - tail);
  if (!pairs.empty()) {
    std::vector<url::FormField> fields;
    fields.reserve(pairs.size());
    for (const url::FormPair& pair : pairs) fields.push_back({pair.name, pair.value});
    text += '?';
    text += url::form_urlencoded_query(fields);
  }
  if (fragment) {
    text += '#';
    text += *fragment;
  }
  return text;
}

// Redaction happens here, so callers pass the link as they received it; the reason is taken over
// unchanged.
DeepZeziError deep_zezi_error(std::string_view link, std::string reason) {
  return {redacted_deep_zezi_link(link), std::move(reason)};
}

nlohmann::ordered_json deep_zezi_intent_json(const DeepZeziIntent& intent) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["action"] = deep_zezi_action_name(intent.action);
  out["slug"] = optional_text(intent.slug);
  out["subroom"] = optional_text(intent.subroom);
  out["token"] = optional_text(intent.token);
  out["server"] = optional_text(intent.server);
  out["launchToken"] = optional_text(intent.launch_token);
  out["mediaIds"] = media_ids_json(intent.media_ids);
  out["rawUrl"] = intent.raw_url;
  return out;
}

nlohmann::ordered_json deep_zezi_error_json(const DeepZeziError& error) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["rawUrl"] = error.raw_url;
  out["reason"] = error.reason;
  return out;
}

std::string deep_zezi_json_text(const nlohmann::ordered_json& payload) {
  // Every text here comes from a parsed URL or a lossy decode, so it is UTF-8; replacing keeps the
  // writer from throwing should that ever change.
  return payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace lanternwick::host
