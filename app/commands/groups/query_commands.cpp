/*
 * Answers questions about what the running application holds at the moment of the call. The
 * backend address and the claim come from the managed state, so those two queries fail without it,
 * while the links come from the application handle. The claim is shared under a mutex and is
 * copied out before it is serialised.
 */
#include "app/commands/groups/query_commands.h"

#include <optional>
#include <shared_mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "app/host/deep_zezi.h"
#include "app/state/app_state.h"
#include "app/state/backend_settings.h"
#include "app/state/backend_settings_view.h"
#include "app/state/lanternwick_claim.h"

namespace lanternwick::commands {

void handle_get_backend_settings(CommandCall& call) {
  auto state = call.state<app::AppState>();
  if (!state) return call.fail(state.error());
  // An address that cannot be normalised fails the call, so the page never receives the raw text.
  auto normalised = app::normalize_backend_url((*state)->api.server_url());
  if (!normalised) return call.fail(normalised.error());
  call.succeed(app::serialize_backend_settings_view(app::backend_settings_view(*normalised)));
}

void handle_current_deep_zezi_intents(CommandCall& call) {
  auto links = call.app().deep_links().current();
  if (!links) return call.fail("read current deep link failed: " + links.error());
  // Links that do not parse are left out without a word.
  nlohmann::ordered_json intents = nlohmann::ordered_json::array();
  // The order of the links is kept: of three links whose second does not parse, the answer holds
  // the first and third.
  for (const std::string& link : *links) {
    if (auto intent = host::parse_deep_zezi(link)) {
      intents.push_back(host::deep_zezi_intent_json(*intent));
    }
  }
  call.succeed(host::deep_zezi_json_text(intents));
}

void handle_current_lanternwick_claim(CommandCall& call) {
  auto state = call.state<app::AppState>();
  if (!state) return call.fail(state.error());
  // A missing holder is an error, whereas a holder without a claim answers null below.
  if (!(*state)->current_claim) return call.fail("lanternwick claim state is unavailable");
  std::optional<app::LanternwickClaim> claim;
  {
    // The lock covers only the copy, so a writer does not wait for the serialising.
    std::shared_lock lock((*state)->current_claim->mutex);
    claim = (*state)->current_claim->claim;
  }
  if (!claim) return call.succeed("null");
  call.succeed(app::serialize_lanternwick_claim(*claim));
}

}  // namespace lanternwick::commands
