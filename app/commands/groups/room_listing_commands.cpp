// The listing commands: rooms, one page of a room's files, and a room's whole manifest. Each
// answers the service's reply written back through the record writer: every declared key, absent
// values as null, keys the service added beyond them dropped, keys in byte order.

#include <utility>

#include "app/commands/call/arg_readers.h"
#include "app/commands/call/command_arg_input.h"
#include "app/commands/call/command_inputs.h"
#include "app/commands/groups/room_listing_commands.h"
#include "app/state/app_state.h"
#include "core/json/writer.h"

namespace lanternwick::commands {
namespace {

template <class Reply>
void answer_record(CommandCall& call, const Result<Reply>& reply) {
  if (!reply) return call.fail(reply.error());
  call.succeed(json::write_compact(json::record_to_json(*reply)));
}

}  // namespace

void handle_list_rooms(CommandCall& call) {
  auto state = call.state<app::AppState>();
  if (!state) return call.fail(state.error());
  answer_record(call, (*state)->auth.list_rooms(call.stop()));
}

void handle_list_files(CommandCall& call) {
  auto state = call.state<app::AppState>();
  if (!state) return call.fail(state.error());
  auto input = command_arg_input<ListFilesInput>(call.invoke(), "input");
  if (!input) return call.fail(input.error());

  const api::FileListQuery query{input->page, input->page_size, std::move(input->folder),
                                 std::move(input->query)};
  answer_record(call, (*state)->auth.list_files(input->room_id, query, call.stop()));
}

void handle_list_manifest(CommandCall& call) {
  auto state = call.state<app::AppState>();
  if (!state) return call.fail(state.error());
  auto room_id = read_text_arg(call.invoke(), "roomId");
  if (!room_id) return call.fail(room_id.error());
  auto folder = read_optional_text_arg(call.invoke(), "folder");
  if (!folder) return call.fail(folder.error());

  answer_record(call, (*state)->auth.list_manifest(*room_id, *folder, call.stop()));
}

}  // namespace lanternwick::commands
