/*
 * Pairs plain input structs with InputRecord specialisations that tie the front end's keys to
 * struct members, so that one generic reader can fill any of them. The structs hold no parsing
 * code; the reader learns a record's name and fields from the specialisation alone. A member added
 * to a struct therefore also needs an entry in the fields tuple, at the position the array form
 * should give it. Once filled, a record goes to its command's handler, which passes the members on
 * to the services.
 */
#pragma once
// The command input records and their declared fields (read by command_arg_input). Field order
// is the declared order: the array form takes the fields in exactly this order, and missing
// required fields are reported in it. Keys are case-sensitive.
//
// The records that carry a password or a one-time token (LoginInput, Verify2faInput,
// ZeziLoginInput, LanternwickClaimInput) are never written back out or logged.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/commands/call/command_arg_input.h"
#include "core/transfer/queue/transfer_settings.h"

namespace lanternwick::commands {

// handle_login passes email and password as they are and moves the two device fields into the
// sign-in options next to remember. A record on which remember is never assigned keeps true and so
// asks for the session to be stored.
struct LoginInput {
  std::string email;
  std::string password;
  std::optional<std::string> device_name;
  std::optional<std::string> device_id;
  bool remember = true;
};

// The last three members repeat those of LoginInput because handle_verify_2fa builds its sign-in
// options from this record alone; the handler takes nothing over from the first step.
struct Verify2faInput {
  std::string pending_token;
  std::string code;
  std::optional<std::string> device_name;
  std::optional<std::string> device_id;
  bool remember = true;
};

struct ZeziResolveInput {
  std::string zezi;
};

// The optional keeps "no password given" apart from an empty password, which a plain string could
// not do.
struct ZeziLoginInput {
  std::string zezi;
  std::optional<std::string> password;
};

struct RoomSessionInput {
  std::string room_id;
};

// The optionals keep a value that was not given apart from a zero or an empty text: page 0 and no
// page are two different inputs.
struct ListFilesInput {
  std::string room_id;
  std::optional<std::uint32_t> page;
  std::optional<std::uint32_t> page_size;
  std::optional<std::string> folder;
  std::optional<std::string> query;
};

struct UploadInput {
  std::string room_id;
  std::string path;
  std::optional<std::string> folder_path;
};

// The list rule in value_rules accepts an empty array, so paths can hold no element at all.
struct UploadManyInput {
  std::string room_id;
  std::vector<std::string> paths;
  std::optional<std::string> folder_path;
  std::optional<std::string> label;
};

struct DownloadInput {
  std::string room_id;
  std::vector<std::string> media_ids;
  std::string destination_dir;
  std::optional<std::string> label;
};

// destination_dir may be absent here, while DownloadInput needs one. enqueue_download starts as
// true, so a record that leaves it unassigned asks for the download.
struct LanternwickClaimInput {
  std::string server;
  std::string launch_token;
  std::optional<std::string> destination_dir;
  bool enqueue_download = true;
};

struct BackendSettingsInput {
  std::string server_url;
};

// The transfer settings as the front end sends them: the counts as full 64-bit numbers, the
// limits in bytes per second. What the values mean is settled by the manager's normalisation.
struct TransferSettingsInput {
  // The zero initialisers matter: without them a default-constructed record would hold
  // indeterminate counts.
  std::uint64_t max_concurrent_downloads = 0;
  std::uint64_t max_concurrent_uploads = 0;
  // No limit and a limit of zero are different values, and to_settings keeps them apart for the
  // manager.
  std::optional<std::uint64_t> download_bandwidth_limit_bps;
  std::optional<std::uint64_t> upload_bandwidth_limit_bps;

  // The manager's record. A count beyond 32 bits becomes the largest 32-bit count, which the
  // normalisation treats like any other count above the maximum.
  transfer::TransferSettings to_settings() const;
};

// Records of the features this version does not offer: any object (members ignored) or [].
struct WatchAddInput {};
struct WatchUpdateInput {};
struct ConflictsInput {};
// The command table reads this one through the optional reader, unlike the three records above,
// which it declares as required.
struct ReportFilter {};

// The compiler catches a renamed member through the member pointer, but a key is plain text:
// changing one silently changes what the front end must send.
template <>
struct InputRecord<LoginInput> {
  static constexpr std::string_view name = "LoginInput";
  static constexpr auto fields = std::make_tuple(
      input_field("email", &LoginInput::email), input_field("password", &LoginInput::password),
      input_field("deviceName", &LoginInput::device_name),
      input_field("deviceId", &LoginInput::device_id),
      input_field("remember", &LoginInput::remember));
};

template <>
struct InputRecord<Verify2faInput> {
  static constexpr std::string_view name = "Verify2faInput";
  // By position, element 0 is pendingToken, 1 is code and 4 is remember. Swapping the first two
  // entries would put one text into the other's member without any type error.
  static constexpr auto fields =
      std::make_tuple(input_field("pendingToken", &Verify2faInput::pending_token),
                      input_field("code", &Verify2faInput::code),
                      input_field("deviceName", &Verify2faInput::device_name),
                      input_field("deviceId", &Verify2faInput::device_id),
                      input_field("remember", &Verify2faInput::remember));
};

template <>
struct InputRecord<ZeziResolveInput> {
  static constexpr std::string_view name = "ZeziResolveInput";
  // With a single field, {"zezi":"x"} and ["x"] describe the same record.
  static constexpr auto fields = std::make_tuple(input_field("zezi", &ZeziResolveInput::zezi));
};

template <>
struct InputRecord<ZeziLoginInput> {
  static constexpr std::string_view name = "ZeziLoginInput";
  static constexpr auto fields =
      std::make_tuple(input_field("zezi", &ZeziLoginInput::zezi),
                      input_field("password", &ZeziLoginInput::password));
};

template <>
struct InputRecord<RoomSessionInput> {
  static constexpr std::string_view name = "RoomSessionInput";
  static constexpr auto fields = std::make_tuple(input_field("roomId", &RoomSessionInput::room_id));
};

template <>
struct InputRecord<ListFilesInput> {
  static constexpr std::string_view name = "ListFilesInput";
  // In the array form positions 1 and 2 are numbers and positions 0, 3 and 4 are texts, so a
  // caller that leaves out page by shifting the rest up is refused for its type when a text lands
  // there.
  static constexpr auto fields = std::make_tuple(
      input_field("roomId", &ListFilesInput::room_id), input_field("page", &ListFilesInput::page),
      input_field("pageSize", &ListFilesInput::page_size),
      input_field("folder", &ListFilesInput::folder), input_field("query", &ListFilesInput::query));
};

template <>
struct InputRecord<UploadInput> {
  static constexpr std::string_view name = "UploadInput";
  static constexpr auto fields = std::make_tuple(
      input_field("roomId", &UploadInput::room_id), input_field("path", &UploadInput::path),
      input_field("folderPath", &UploadInput::folder_path));
};

template <>
struct InputRecord<UploadManyInput> {
  static constexpr std::string_view name = "UploadManyInput";
  // A new field belongs at the end: placed before folderPath, it would shift the positions that
  // array callers already use.
  static constexpr auto fields =
      std::make_tuple(input_field("roomId", &UploadManyInput::room_id),
                      input_field("paths", &UploadManyInput::paths),
                      input_field("folderPath", &UploadManyInput::folder_path),
                      input_field("label", &UploadManyInput::label));
};

template <>
struct InputRecord<DownloadInput> {
  static constexpr std::string_view name = "DownloadInput";
  // destinationDir is a plain string here and an optional in LanternwickClaimInput, so the same
  // key follows different rules in the two records.
  static constexpr auto fields =
      std::make_tuple(input_field("roomId", &DownloadInput::room_id),
                      input_field("mediaIds", &DownloadInput::media_ids),
                      input_field("destinationDir", &DownloadInput::destination_dir),
                      input_field("label", &DownloadInput::label));
};

template <>
struct InputRecord<LanternwickClaimInput> {
  static constexpr std::string_view name = "LanternwickClaimInput";
  static constexpr auto fields =
      std::make_tuple(input_field("server", &LanternwickClaimInput::server),
                      input_field("launchToken", &LanternwickClaimInput::launch_token),
                      input_field("destinationDir", &LanternwickClaimInput::destination_dir),
                      input_field("enqueueDownload", &LanternwickClaimInput::enqueue_download));
};

template <>
struct InputRecord<BackendSettingsInput> {
  static constexpr std::string_view name = "BackendSettingsInput";
  static constexpr auto fields =
      std::make_tuple(input_field("serverUrl", &BackendSettingsInput::server_url));
};

template <>
struct InputRecord<TransferSettingsInput> {
  // Differs from the struct's name: the argument spec built for this record carries
  // "TransferSettings", without the suffix.
  static constexpr std::string_view name = "TransferSettings";
  static constexpr auto fields = std::make_tuple(
      input_field("maxConcurrentDownloads", &TransferSettingsInput::max_concurrent_downloads),
      input_field("maxConcurrentUploads", &TransferSettingsInput::max_concurrent_uploads),
      input_field("downloadBandwidthLimitBps",
                  &TransferSettingsInput::download_bandwidth_limit_bps),
      input_field("uploadBandwidthLimitBps", &TransferSettingsInput::upload_bandwidth_limit_bps));
};

template <>
struct InputRecord<WatchAddInput> {
  static constexpr std::string_view name = "WatchAddInput";
  // An empty tuple leaves the reader nothing to require or fill, so reading this record comes down
  // to the shape of the value.
  static constexpr std::tuple<> fields{};
};

template <>
struct InputRecord<WatchUpdateInput> {
  static constexpr std::string_view name = "WatchUpdateInput";
  static constexpr std::tuple<> fields{};
};

template <>
struct InputRecord<ConflictsInput> {
  static constexpr std::string_view name = "ConflictsInput";
  static constexpr std::tuple<> fields{};
};

template <>
struct InputRecord<ReportFilter> {
  static constexpr std::string_view name = "ReportFilter";
  static constexpr std::tuple<> fields{};
};

}  // namespace lanternwick::commands
