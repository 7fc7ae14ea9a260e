// The scoped-session commands: share-link resolve and sign-in, room sessions, launch claims and
// the session restore. The session work is the authentication service's; these read the input,
// record the launch claim, queue its downloads and shape the answers.

#include <mutex>
#include <utility>

#include "app/commands/call/command_arg_input.h"
#include "app/commands/call/command_inputs.h"
#include "app/commands/groups/resume_interrupted.h"
#include "app/commands/groups/session_commands.h"
#include "app/logging/logging.h"
#include "app/platform/download_folder.h"
#include "app/state/app_state.h"
#include "core/api/records/account.h"
#include "core/api/records/rooms.h"
#include "core/json/writer.h"
#include "core/log/log.h"
#include "core/text/utf8.h"
#include "core/transfer/download/download_planning.h"

namespace lanternwick::commands {
namespace {

// The answer of a restored session of either kind.
nlohmann::json restored_answer(std::size_t resumed) {
  nlohmann::json answer = nlohmann::json::object();
  answer["restored"] = true;
  // A 0 can also mean that the resume failed, since resume_interrupted_transfers logs its errors
  // and answers them as 0.
  answer["resumedTransfers"] = resumed;
  return answer;
}

}  // namespace

void handle_resolve_zezi(CommandCall& call) {
  auto state = call.state<app::AppState>();
  if (!state) return call.fail(state.error());
  auto input = command_arg_input<ZeziResolveInput>(call.invoke(), "input");
  if (!input) return call.fail(input.error());

  auto reply = (*state)->auth.resolve_zezi(input->zezi, call.stop());
  if (!reply) return call.fail(reply.error());
  call.succeed(json::write_compact(json::record_to_json(*reply)));
}

void handle_login_zezi(CommandCall& call) {
  auto state = call.state<app::AppState>();
  if (!state) return call.fail(state.error());
  auto input = command_arg_input<ZeziLoginInput>(call.invoke(), "input");
  if (!input) return call.fail(input.error());

  // The password is given up to this call, so input->password must not be read after it.
  auto reply = (*state)->auth.login_zezi(input->zezi, std::move(input->password), call.stop());
  if (!reply) return call.fail(reply.error());
  // Unlike handle_resolve_zezi, this does not write the whole reply record: zezi_login_answer
  // picks the keys, and the header's rule that no access token reaches the answer depends on that.
  call.succeed(json::write_compact(api::zezi_login_answer(*reply)));
}

void handle_create_room_session(CommandCall& call) {
  auto state = call.state<app::AppState>();
  if (!state) return call.fail(state.error());
  auto input = command_arg_input<RoomSessionInput>(call.invoke(), "input");
  if (!input) return call.fail(input.error());

  auto reply = (*state)->auth.create_room_session(input->room_id, call.stop());
  if (!reply) return call.fail(reply.error());
  call.succeed(json::write_compact(api::room_session_answer(*reply)));
}

void handle_claim_lanternwick_launch(CommandCall& call) {
  auto state = call.state<app::AppState>();
  if (!state) return call.fail(state.error());
  auto input = command_arg_input<LanternwickClaimInput>(call.invoke(), "input");
  if (!input) return call.fail(input.error());

  // Both views point into the strings of `input`, which therefore has to stay unchanged until the
  // claim call has returned. Text of nothing but white space trims to empty and is refused before
  // the service is asked.
  const std::string_view server = text::trim_white_space(input->server);
  const std::string_view token = text::trim_white_space(input->launch_token);
  if (server.empty()) return call.fail("server is required");
  if (token.empty()) return call.fail("launchToken is required");

  auto reply = (*state)->auth.claim_lanternwick_launch(server, token, call.stop());
  if (!reply) return call.fail(reply.error());

  // The copy is made before the lock is taken, so the mutex is held only for the assignment. The
  // rest of the handler reads this local claim and not the shared one, which another call may
  // replace once the lock is released.
  const app::LanternwickClaim claim = app::clone_claim_record(*reply);
  {
    std::unique_lock lock((*state)->current_claim->mutex);
    (*state)->current_claim->claim = claim;
  }

  // The keys for the job and its transfers are set up front, so a claim that queues nothing still
  // answers with a null jobId and an empty transferIds list instead of leaving them out.
  nlohmann::json answer = nlohmann::json::object();
  answer["claim"] = app::lanternwick_claim_tree(claim);
  answer["jobId"] = nullptr;
  answer["transferIds"] = nlohmann::json::array();
  // The claim is already recorded at this point and stays recorded if a step below fails: the
  // caller then gets the error, while current_claim holds the new claim.
  if (input->enqueue_download && !reply->media_ids.empty()) {
    const app::UserFolders& folders = *(*state)->folders;
    const std::filesystem::path default_dir = app::default_download_dir(folders);
    // Starting from the default folder lets both cases share the check below; only a destination
    // given in the input can turn this into an error.
    std::expected<std::filesystem::path, std::string> folder = default_dir;
    if (input->destination_dir) {
      folder = app::resolve_download_destination(*input->destination_dir, default_dir, folders);
    }
    if (!folder) return call.fail(folder.error());
    auto queued = (*state)->transfers.enqueue_downloads(claim.room_id, reply->media_ids,
                                                        std::move(*folder), claim.label);
    if (!queued) return call.fail(queued.error());
    answer["jobId"] = queued->job_id;
    answer["transferIds"] = queued->transfer_ids;
  }
  call.succeed(json::write_compact(answer));
}

void handle_restore_session(CommandCall& call) {
  auto state = call.state<app::AppState>();
  if (!state) return call.fail(state.error());
  app::AppState& app_state = **state;

  auto scoped = app_state.auth.restore_scoped_session(*app_state.clock, call.stop());
  // The scoped restore has three outcomes. A session ends the command here, an empty result goes
  // on to the account restore without a log line, and an error is logged and then goes on as well.
  if (scoped && *scoped) {
    // The resume runs before the answer is built, so the command does not answer until the
    // interrupted transfers have been gone through.
    nlohmann::json answer = restored_answer(resume_interrupted_transfers(app_state, call.stop()));
    answer["label"] = (*scoped)->label;
    answer["roomId"] = (*scoped)->room_id;
    answer["sessionType"] = "zezi";
    return call.succeed(json::write_compact(answer));
  }
  if (!scoped) {
    log::warn(app::kAppLogTarget, "Lanternwick scoped session restore failed",
              {{"error", scoped.error().display()}});
  }

  // Also with a session held: a stored account session may replace it.
  auto account = app_state.auth.restore_account_session(std::nullopt, std::nullopt, call.stop());
  if (!account) {
    // Unauthorized counts as having no session to restore, which is a normal answer and not a
    // failure. Other errors fail the command, and an earlier scoped failure shows up only in the
    // log.
    if (account.error().kind() == ErrorKind::Unauthorized) {
      return call.succeed(R"({"restored":false})");
    }
    return call.fail(account.error());
  }
  nlohmann::json answer = restored_answer(resume_interrupted_transfers(app_state, call.stop()));
  // Both arms are built as json values, so a reply without a user keeps the email key and gives it
  // null.
  answer["email"] = account->user ? nlohmann::json(account->user->email) : nlohmann::json(nullptr);
  answer["sessionType"] = "account";
  call.succeed(json::write_compact(answer));
}

}  // namespace lanternwick::commands
