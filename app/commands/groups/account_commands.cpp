// The account commands: password sign-in, its two-factor step and sign-out. The work is the
// authentication service's; these read the input and shape the answer, which never carries a
// token.

#include <mutex>
#include <utility>

#include "app/commands/call/command_arg_input.h"
#include "app/commands/call/command_inputs.h"
#include "app/commands/groups/account_commands.h"
#include "app/state/app_state.h"
#include "core/api/records/account.h"
#include "core/json/writer.h"

namespace lanternwick::commands {
namespace {

// A session that was to be remembered but could not be written to the secret store is said so,
// so that the page does not promise a sign-in that the next start will not have.
void mark_not_kept(nlohmann::json& answer, const auth::SignedIn& signed_in) {
  if (!signed_in.kept) answer["sessionKept"] = false;
}

}  // namespace

void handle_login(CommandCall& call) {
  auto state = call.state<app::AppState>();
  if (!state) return call.fail(state.error());
  auto input = command_arg_input<LoginInput>(call.invoke(), "input");
  if (!input) return call.fail(input.error());

  auto reply = (*state)->auth.login(
      input->email, input->password,
      {std::move(input->device_name), std::move(input->device_id), input->remember}, call.stop());
  if (!reply) return call.fail(reply.error());
  nlohmann::json answer = api::account_sign_in_answer(reply->reply);
  mark_not_kept(answer, *reply);
  call.succeed(json::write_compact(answer));
}

void handle_verify_2fa(CommandCall& call) {
  auto state = call.state<app::AppState>();
  if (!state) return call.fail(state.error());
  auto input = command_arg_input<Verify2faInput>(call.invoke(), "input");
  if (!input) return call.fail(input.error());

  auto reply = (*state)->auth.verify_2fa(
      input->pending_token, input->code,
      {std::move(input->device_name), std::move(input->device_id), input->remember}, call.stop());
  if (!reply) return call.fail(reply.error());
  nlohmann::json answer = nlohmann::json::object();
  answer["user"] = api::account_sign_in_answer(reply->reply)["user"];
  mark_not_kept(answer, *reply);
  call.succeed(json::write_compact(answer));
}

void handle_logout(CommandCall& call) {
  auto state = call.state<app::AppState>();
  if (!state) return call.fail(state.error());

  Result<void> outcome = (*state)->auth.logout(call.stop());
  // Whatever the store allowed, the launch claim of the old session is gone.
  {
    std::unique_lock lock((*state)->current_claim->mutex);
    (*state)->current_claim->claim.reset();
  }
  if (!outcome) return call.fail(outcome.error());
  call.succeed(R"({"ok":true})");
}

}  // namespace lanternwick::commands
