/*
 * Holds the constant table that ties command names to a run mode, declared arguments and a
 * handler, and finds a row by its exact name. The argument lists are constexpr arrays put together
 * by small spec makers; a record's spec carries a pointer to a check instantiated for its type, so
 * read_declared_args can try the record without knowing that type. The two placeholder handlers
 * look their own row up again by the call's name, read the declared arguments and then fail with a
 * text. Nothing here changes at run time, so lookups take no lock.
 */
#include "app/commands/groups/command_table.h"

#include <array>

#include "app/commands/call/command_arg_input.h"
#include "app/commands/call/command_inputs.h"
#include "app/commands/groups/account_commands.h"
#include "app/commands/groups/backend_commands.h"
#include "app/commands/groups/close_behavior_commands.h"
#include "app/commands/groups/desktop_commands.h"
#include "app/commands/groups/download_commands.h"
#include "app/commands/groups/query_commands.h"
#include "app/commands/groups/queue_commands.h"
#include "app/commands/groups/room_listing_commands.h"
#include "app/commands/groups/session_commands.h"
#include "app/commands/groups/state_commands.h"
#include "app/commands/groups/update_commands.h"
#include "app/commands/groups/upload_commands.h"
#include "app/state/app_state.h"

namespace lanternwick::commands {
namespace {

// Reads the record with the reader the real handlers use and throws the value away, keeping only
// the error. T does not appear in the signature, which lets one function pointer type in ArgSpec
// serve all the records.
template <InputType T>
ArgResult<void> check_input(const Invoke& invoke, std::string_view key) {
  auto record = command_arg_input<T>(invoke, key);
  if (!record) return std::unexpected(std::move(record.error()));
  return {};
}

// The same for an argument read through the optional reader. It is a function of its own because
// the rule has to be settled when the pointer is stored in the spec.
template <InputType T>
ArgResult<void> check_optional_input(const Invoke& invoke, std::string_view key) {
  auto record = command_arg_optional_input<T>(invoke, key);
  if (!record) return std::unexpected(std::move(record.error()));
  return {};
}

// read_declared_args does not look these two keys up in the arguments: the state comes from the
// window's application handle, and the app is passed over.
constexpr ArgSpec kState{"state", ArgKind::kState};
constexpr ArgSpec kApp{"app", ArgKind::kApp};

constexpr ArgSpec text(std::string_view key) { return {key, ArgKind::kText}; }
constexpr ArgSpec optional_text(std::string_view key) { return {key, ArgKind::kOptionalText}; }

// A record kind must come with its check, as it does here: read_declared_args calls the pointer
// without testing it.
template <InputType T>
constexpr ArgSpec record(std::string_view key) {
  return {key, ArgKind::kRecord, &check_input<T>, InputRecord<T>::name};
}

// Kind and check have to agree. Pairing kOptionalRecord with check_input would compile and yet
// apply the rule for a required record.
template <InputType T>
constexpr ArgSpec optional_record(std::string_view key) {
  return {key, ArgKind::kOptionalRecord, &check_optional_input<T>, InputRecord<T>::name};
}

// The type is spelled out because std::array cannot deduce its element type from an empty list.
constexpr std::array<ArgSpec, 0> kNone{};
// Lists are shared between rows: a change to kStateOnly or kTransferId changes what several
// commands declare.
constexpr std::array kStateOnly{kState};
constexpr std::array kAppOnly{kApp};
constexpr std::array kAppState{kApp, kState};
// Order counts in these lists, since the first argument that fails supplies the answer: with no
// managed state and a bad input, the caller sees the text about the state.
constexpr std::array kBackendSettings{kState, record<BackendSettingsInput>("input")};
constexpr std::array kLogin{kState, record<LoginInput>("input")};
constexpr std::array kVerify2fa{kState, record<Verify2faInput>("input")};
constexpr std::array kResolveZezi{kState, record<ZeziResolveInput>("input")};
constexpr std::array kLoginZezi{kState, record<ZeziLoginInput>("input")};
constexpr std::array kRoomSession{kState, record<RoomSessionInput>("input")};
constexpr std::array kClaim{kState, record<LanternwickClaimInput>("input")};
constexpr std::array kListFiles{kState, record<ListFilesInput>("input")};
// Declares its arguments as separate keys, where kListFiles above takes a single record.
constexpr std::array kListManifest{kState, text("roomId"), optional_text("folder")};
constexpr std::array kUpload{kState, record<UploadInput>("input")};
constexpr std::array kUploadMany{kState, record<UploadManyInput>("input")};
constexpr std::array kDownload{kState, record<DownloadInput>("input")};
constexpr std::array kTransferId{kState, text("transferId")};
// This record is read under the key "settings", not under "input" like those around it.
constexpr std::array kSettings{kState, record<TransferSettingsInput>("settings")};
constexpr std::array kLimit{kState, ArgSpec{"limitBps", ArgKind::kOptionalU64}};
constexpr std::array kDefaultPath{optional_text("defaultPath")};
constexpr std::array kPath{text("path")};
constexpr std::array kNotifyComplete{kApp, text("fileName")};
constexpr std::array kNotifyFailed{kApp, text("fileName"), text("reason")};
constexpr std::array kAutostart{kApp, ArgSpec{"enabled", ArgKind::kBool}};
constexpr std::array kCloseBehavior{kApp, ArgSpec{"hideToTray", ArgKind::kBool}};
constexpr std::array kReport{kState, text("fromIso"), text("toIso"),
                             optional_record<ReportFilter>("filter")};
// Repeats kReport with destPath at the end, so a bad filter is reported before a bad destPath.
constexpr std::array kExport{kState, text("fromIso"), text("toIso"),
                             optional_record<ReportFilter>("filter"), text("destPath")};
constexpr std::array kDays{kState, ArgSpec{"days", ArgKind::kU32}};
constexpr std::array kDestPath{kState, text("destPath")};
constexpr std::array kAddWatch{kState, record<WatchAddInput>("input")};
constexpr std::array kWatchId{kState, text("watchId")};
constexpr std::array kUpdateWatch{kState, record<WatchUpdateInput>("input")};
constexpr std::array kConflicts{kState, record<ConflictsInput>("input")};
constexpr std::array kConflictId{kState, text("conflictId")};
constexpr std::array kPreview{kState, text("roomId"), text("mediaId")};
constexpr std::array kRename{kState, text("roomId"), text("mediaId"), text("newName")};

using M = CommandMode;
constexpr auto* kUnavailable = &handle_feature_unavailable;

// Rows are filled by position: name, mode, arguments, handler and, for kUnavailable rows, the
// feature text that their answer begins with. The mode decides the thread: kAsync gets a task of
// its own, while the dispatcher runs kSync and kInline alike on the calling thread, which is held
// until the handler returns. kCommandCount has to be kept equal to the number of rows; one row too
// many does not compile.
constexpr std::array<CommandRow, kCommandCount> kTable{{
    // account_commands.h
    {"login", M::kAsync, kLogin, &handle_login},
    {"verify_2fa", M::kAsync, kVerify2fa, &handle_verify_2fa},
    {"logout", M::kAsync, kStateOnly, &handle_logout},
    // session_commands.h
    {"resolve_zezi", M::kAsync, kResolveZezi, &handle_resolve_zezi},
    {"login_zezi", M::kAsync, kLoginZezi, &handle_login_zezi},
    {"create_room_session", M::kAsync, kRoomSession, &handle_create_room_session},
    {"claim_lanternwick_launch", M::kAsync, kClaim, &handle_claim_lanternwick_launch},
    {"restore_session", M::kAsync, kStateOnly, &handle_restore_session},
    // backend_commands.h
    {"health", M::kAsync, kStateOnly, &handle_health},
    {"set_backend_settings", M::kAsync, kBackendSettings, &handle_set_backend_settings},
    // query_commands.h
    {"get_backend_settings", M::kSync, kStateOnly, &handle_get_backend_settings},
    {"current_lanternwick_claim", M::kSync, kStateOnly, &handle_current_lanternwick_claim},
    {"current_deep_zezi_intents", M::kSync, kAppOnly, &handle_current_deep_zezi_intents},
    // room_listing_commands.h
    {"list_rooms", M::kAsync, kStateOnly, &handle_list_rooms},
    {"list_files", M::kAsync, kListFiles, &handle_list_files},
    {"list_manifest", M::kAsync, kListManifest, &handle_list_manifest},
    // update_commands.h
    {"check_for_updates", M::kAsync, kAppState, &handle_check_for_updates},
    {"install_update", M::kAsync, kAppState, &handle_install_update},
    // upload_commands.h
    {"enqueue_upload", M::kAsync, kUpload, &handle_enqueue_upload},
    {"enqueue_upload_many", M::kAsync, kUploadMany, &handle_enqueue_upload_many},
    // download_commands.h
    {"enqueue_download", M::kAsync, kDownload, &handle_enqueue_download},
    {"default_download_directory", M::kSync, kNone, &handle_default_download_directory},
    // queue_commands.h
    {"cancel_transfer", M::kAsync, kTransferId, &handle_cancel_transfer},
    {"retry_all_failed", M::kAsync, kStateOnly, &handle_retry_all_failed},
    {"pause_transfer", M::kSync, kTransferId, &handle_pause_transfer},
    {"resume_transfer", M::kSync, kTransferId, &handle_resume_transfer},
    {"clear_completed_transfers", M::kSync, kStateOnly, &handle_clear_completed_transfers},
    {"queue_status", M::kAsync, kStateOnly, &handle_queue_status},
    {"get_transfer_errors", M::kSync, kTransferId, &handle_get_transfer_errors},
    // state_commands.h
    {"get_transfer_settings", M::kInline, kStateOnly, &handle_get_transfer_settings},
    {"set_transfer_settings", M::kSync, kSettings, &handle_set_transfer_settings},
    {"get_global_bandwidth_limit", M::kSync, kStateOnly, &handle_get_global_bandwidth_limit},
    {"set_global_bandwidth_limit", M::kSync, kLimit, &handle_set_global_bandwidth_limit},
    {"get_network_status", M::kInline, kStateOnly, &handle_get_network_status},
    // desktop_commands.h
    {"pick_upload_files", M::kSync, kNone, &handle_pick_upload_files},
    {"pick_upload_folders", M::kSync, kNone, &handle_pick_upload_folders},
    {"pick_download_directory", M::kSync, kDefaultPath, &handle_pick_download_directory},
    {"reveal_in_finder", M::kInline, kPath, &handle_reveal_in_finder},
    {"reveal_log_folder", M::kSync, kNone, &handle_reveal_log_folder},
    {"get_log_path", M::kSync, kNone, &handle_get_log_path},
    {"test_notification", M::kSync, kAppOnly, &handle_test_notification},
    {"notify_transfer_complete", M::kSync, kNotifyComplete, &handle_notify_transfer_complete},
    {"notify_transfer_failed", M::kInline, kNotifyFailed, &handle_notify_transfer_failed},
    {"is_autostart_enabled", M::kInline, kAppOnly, &handle_is_autostart_enabled},
    {"set_autostart_enabled", M::kSync, kAutostart, &handle_set_autostart_enabled},
    // close_behavior_commands.h
    {"set_close_behavior", M::kSync, kCloseBehavior, &handle_set_close_behavior},
    {"get_close_behavior", M::kSync, kAppOnly, &handle_get_close_behavior},
    // command_table.h: the commands of features this version does not offer
    {"get_report", M::kSync, kReport, kUnavailable, "Reports"},
    {"list_transfer_records", M::kSync, kReport, kUnavailable, "Reports"},
    {"export_report_csv", M::kSync, kExport, kUnavailable, "Reports"},
    {"export_report_json", M::kSync, kExport, kUnavailable, "Reports"},
    {"get_daily_bandwidth", M::kSync, kDays, kUnavailable, "Reports"},
    {"build_support_bundle_cmd", M::kSync, kDestPath, kUnavailable, "Support bundles"},
    {"add_watch", M::kInline, kAddWatch, kUnavailable, "Watch folders"},
    {"remove_watch", M::kSync, kWatchId, kUnavailable, "Watch folders"},
    {"update_watch", M::kSync, kUpdateWatch, kUnavailable, "Watch folders"},
    {"pick_watch_folder", M::kSync, kNone, kUnavailable, "Watch folders"},
    {"sync_now", M::kAsync, kWatchId, kUnavailable, "Folder sync"},
    {"sync_status", M::kSync, kStateOnly, kUnavailable, "Folder sync"},
    {"list_conflicts", M::kSync, kConflicts, kUnavailable, "Sync conflicts"},
    {"resolve_conflict", M::kSync, kConflictId, kUnavailable, "Sync conflicts"},
    {"get_preview_url", M::kAsync, kPreview, kUnavailable, "Media preview"},
    {"rename_file", M::kAsync, kRename, kUnavailable, "Rename"},
}};

}  // namespace

// The span views the static table, so it stays valid as long as the program runs.
std::span<const CommandRow> command_table() { return kTable; }

// Returns null for an unknown name. The pointer leads into the constant table, so a task may keep
// it after the lookup, as the dispatcher's async path does. The length bounds come from the table
// itself: "login" has 5 bytes and "get_global_bandwidth_limit" has 26. A shorter or longer new
// name needs them widened, or it would never be found.
const CommandRow* find_command(std::string_view name) {
  // Names are 5 to 26 bytes long; anything else cannot match.
  if (name.size() < 5 || name.size() > 26) return nullptr;
  // A linear scan in table order: if a name stood in two rows, the first would win and the second
  // could not be reached.
  for (const auto& row : kTable) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// Tries the row's arguments in declared order with the shared readers, drops the values and
// returns the first error. For kExport, an unreadable fromIso ends the loop at once, so toIso,
// filter and destPath are not looked at. An empty list succeeds without touching the invoke's
// arguments.
ArgResult<void> read_declared_args(const CommandCall& call, const CommandRow& row) {
  const Invoke& invoke = call.invoke();
  for (const ArgSpec& arg : row.args) {
    // Starts as success for each argument, so the cases below assign it only when a reader fails.
    ArgResult<void> read;
    switch (arg.kind) {
      case ArgKind::kState:
        if (auto state = call.state<app::AppState>(); !state) read = std::unexpected(state.error());
        break;
      // Nothing to try: CommandCall::app returns a plain reference and has no error to report.
      case ArgKind::kApp:
        break;
      case ArgKind::kText:
        if (auto v = read_text_arg(invoke, arg.key); !v) read = std::unexpected(v.error());
        break;
      case ArgKind::kOptionalText:
        if (auto v = read_optional_text_arg(invoke, arg.key); !v) read = std::unexpected(v.error());
        break;
      case ArgKind::kU32:
        if (auto v = read_u32_arg(invoke, arg.key); !v) read = std::unexpected(v.error());
        break;
      case ArgKind::kOptionalU64:
        if (auto v = read_optional_u64_arg(invoke, arg.key); !v) read = std::unexpected(v.error());
        break;
      case ArgKind::kBool:
        if (auto v = read_bool_arg(invoke, arg.key); !v) read = std::unexpected(v.error());
        break;
      // One branch serves both kinds, because the check stored in the spec already settles whether
      // the record is required.
      case ArgKind::kRecord:
      case ArgKind::kOptionalRecord:
        read = arg.check(invoke, arg.key);
        break;
    }
    if (!read) return read;
  }
  return {};
}

// The feature opens the sentence, which is why the table's texts start with a capital: "Reports"
// gives "Reports is not available in Lanternwick v1."
std::string feature_unavailable_text(std::string_view feature) {
  return std::string(feature) + " is not available in Lanternwick v1.";
}

std::string not_built_text(std::string_view command) {
  return std::string(command) + " is not built yet";
}

// Bad arguments are answered with their own error, ahead of the text that the command is not
// built.
void handle_not_built(CommandCall& call) {
  // The row is used without a null test, so the call's name must be in the table. That holds for
  // calls from the dispatcher, which finds the row by the same name before it runs the handler.
  const CommandRow* row = find_command(call.name());
  if (auto read = read_declared_args(call, *row); !read) return call.fail(read.error());
  call.fail(not_built_text(call.name()));
}

// One handler serves many rows and tells them apart by the call's name alone. For remove_watch
// with a readable watchId the answer is "Watch folders is not available in Lanternwick v1."; with
// an unreadable one it is the reader's error. Both are failures, so these commands never succeed.
void handle_feature_unavailable(CommandCall& call) {
  const CommandRow* row = find_command(call.name());
  if (auto read = read_declared_args(call, *row); !read) return call.fail(read.error());
  call.fail(feature_unavailable_text(row->feature));
}

}  // namespace lanternwick::commands
