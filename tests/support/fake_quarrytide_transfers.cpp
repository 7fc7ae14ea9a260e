// The fake's download plans and its upload control plane.

#include <algorithm>
#include <charconv>

#include "tests/support/fake_quarrytide_state.h"

namespace lanternwick::testing {
namespace {

using State = FakeQuarrytide::State;

constexpr std::uint64_t kUploadLifetimeSeconds = 24 * 3600;

// --- Downloads.

// A JSON string as nlohmann's dump() writes it; printable ASCII without quotes or backslashes
// (names, ids, signed URLs) needs no escaping and is written as it is.
std::string json_text(std::string_view text) {
  // Bytes of 0x80 and above fail one of the two bounds whether char is signed or not, so non-ASCII
  // text goes through dump(), which throws if it is not valid UTF-8.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
  });
  if (!plain) return nlohmann::json(std::string(text)).dump();
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  out += text;
  out += '"';
  return out;
}

// The plan's text, as dump() of its JSON object would write it (keys in byte order, compact),
// written directly: building a 10,000-file plan as a JSON object first took the benchmarks' fake
// a third of a second per request.
std::string download_manifest_text(State& state, const State::Download& download) {
  // May be null when the room is gone; the plan is still written, with an empty reviewRoomId.
  const State::Room* room = state.room(download.room_id);
  const std::uint64_t ttl = state.options.signed_url_ttl_seconds;
  // One expiry text is formatted once and reused for the plan and for each file entry.
  const std::string expires = json_text(state.time_text(state.now + ttl));
  const std::string ttl_text = std::to_string(ttl);
  // Nothing sorts the keys here, so a new one must be appended at its place in byte order, both in
  // the plan and in the file entries, or the text stops matching what dump() would give.
  std::string out = "{\"downloadId\":" + json_text(download.id) + ",\"expiresAt\":" + expires +
                    ",\"fileCount\":" + std::to_string(download.media_ids.size()) + ",\"files\":[";
  bool first = true;
  for (const std::string& id : download.media_ids) {
    // at() throws for an id that is not in state.media. Creating a download checks ids against the
    // room's list, not this map, so the two must be kept in step.
    const FakeMedia& media = state.media.at(id);
    if (!first) out += ',';
    first = false;
    out += "{\"bunnyStatus\":null,\"expiresAt\":";
    out += expires;
    out += ",\"fileName\":";
    out += json_text(media.name);
    out += ",\"mediaId\":";
    out += json_text(media.id);
    out += ",\"provider\":\"r2\",\"rangeSupported\":";
    out += media.range_supported ? "true" : "false";
    out += ",\"relativePath\":";
    // Folder "a/b" and name "c.mov" give "a/b/c.mov"; without a folder, or with an empty one, the
    // value is a bare JSON null.
    out += media.folder_path && !media.folder_path->empty()
               ? json_text(*media.folder_path + "/" + media.name)
               : std::string("null");
    out += ",\"sha256\":";
    out += json_text(sha256_hex(media.content));
    out += ",\"signedForSeconds\":";
    out += ttl_text;
    out += ",\"sizeBytes\":";
    out += std::to_string(media.content.size());
    out += ",\"source\":\"r2\",\"url\":";
    // Signed anew each time the text is built, so reading or renewing a plan hands out URLs signed
    // at that moment. Storage compares the path signed here with the path of the request.
    out += json_text(state.sign("GET", "/storage/media/" + media.id));
    out += '}';
  }
  out += "],\"reviewRoomId\":";
  out += json_text(room != nullptr ? room->info.review_room_id : "");
  out += ",\"roomId\":";
  out += json_text(download.room_id);
  out += ",\"signedAt\":";
  out += json_text(state.now_text());
  out += '}';
  return out;
}

// The download of the path, for a token that may still download from its room.
struct FoundDownload {
  // Null means the request was refused and refusal is the reply to send. Otherwise this points
  // into state.downloads, so it may be used only while the mutex is held.
  State::Download* download = nullptr;
  FakeReply refusal;
};

FoundDownload find_download(State& state, const FakeRequest& request) {
  const Authorised auth = authorise(state, request);
  if (auth.token == nullptr) return {nullptr, auth.refusal};
  const auto found = state.downloads.find(path_param(request, "download"));
  if (found == state.downloads.end()) return {nullptr, error_reply(404, "Download not found")};
  // The right to download is asked again on each call, so a token that has lost it since the
  // download was created gets 403 here. A room that no longer exists gives 403 as well, not 404.
  const State::Room* room = state.room(found->second.room_id);
  if (room == nullptr || !may_download(state, *auth.token, *room)) {
    return {nullptr, error_reply(403, "Forbidden")};
  }
  return {&found->second, {}};
}

void downloads(FakeService& service, State& state) {
  service.route("POST", FakeQuarrytide::kDownloadCreate, [&state](const FakeRequest& request) {
    std::lock_guard lock(state.mutex);
    const Authorised auth = authorise(state, request);
    if (auth.token == nullptr) return auth.refusal;
    const auto body = json_body(request);
    // Each contains() must come before the lookup of its key, since operator[] on a const JSON
    // object requires the key to exist.
    if (!body || !body->contains("roomId") || !(*body)["roomId"].is_string() ||
        !body->contains("mediaIds") || !(*body)["mediaIds"].is_array() ||
        (*body)["mediaIds"].empty()) {
      return error_reply(400, "roomId and mediaIds are required");
    }
    const State::Room* room = state.room((*body)["roomId"].get<std::string>());
    if (room == nullptr) return error_reply(404, "Room not found");
    if (!may_download(state, *auth.token, *room)) return error_reply(403, "Download not allowed");
    // Built as a local and stored only after each id has passed, so a refusal in the loop leaves
    // no half-made download behind, though the id taken from next_id is spent.
    State::Download download{state.next_id("download"), room->info.id, {}};
    for (const auto& id : (*body)["mediaIds"]) {
      if (!id.is_string()) return error_reply(400, "mediaIds must be strings");
      const auto& ids = room->media_ids;
      // The id must belong to this room; a medium of another room is reported as not found. An id
      // listed twice is kept twice and counts twice in fileCount.
      if (std::find(ids.begin(), ids.end(), id.get<std::string>()) == ids.end()) {
        return error_reply(404, "Media not found");
      }
      download.media_ids.push_back(id.get<std::string>());
    }
    // Copied out because download is moved from on the next line, while the id is still needed as
    // the map key and in the reply.
    const std::string id = download.id;
    State::Download& stored = state.downloads[id] = std::move(download);
    // The manifest is already JSON text and is spliced in as it is; passing it through json_text
    // would turn it into a quoted string.
    return FakeReply::json(200, "{\"downloadId\":" + json_text(id) +
                                    ",\"manifest\":" + download_manifest_text(state, stored) + "}");
  });

  service.route("GET", FakeQuarrytide::kDownloadManifest, [&state](const FakeRequest& request) {
    std::lock_guard lock(state.mutex);
    const FoundDownload found = find_download(state, request);
    if (found.download == nullptr) return found.refusal;
    return FakeReply::json(200, download_manifest_text(state, *found.download));
  });

  service.route("POST", FakeQuarrytide::kDownloadRenew, [&state](const FakeRequest& request) {
    std::lock_guard lock(state.mutex);
    const FoundDownload found = find_download(state, request);
    if (found.download == nullptr) return found.refusal;
    // The body must parse but its content is not used. The check follows the lookup, so an unknown
    // download gets 404 even when the body is bad.
    if (!json_body(request)) return error_reply(400, "a JSON object body is required");
    // Renewing changes nothing in the stored download: the later expiry and the new URLs come from
    // writing the plan again at the current time.
    return FakeReply::json(200, "{\"manifest\":" + download_manifest_text(state, *found.download) +
                                    ",\"renewed\":true}");
  });
}

// --- Uploads.

std::string single_path(const FakeUpload& upload) {
  return "/storage/uploads/" + upload.id + "/object";
}

std::string part_path(const FakeUpload& upload, std::uint32_t part) {
  return "/storage/uploads/" + upload.id + "/parts/" + std::to_string(part);
}

std::uint64_t part_length(const FakeUpload& upload, std::uint32_t part) {
  // Part numbers start at 1 and callers must keep them within part_count. All parts but the last
  // are full size, and the last takes the remainder: 25 bytes in parts of 10 make 3 parts, the
  // last 25 - 10 * 2 = 5.
  if (part < upload.part_count) return upload.part_size;
  return upload.file_size - upload.part_size * (upload.part_count - 1);
}

std::uint64_t stored_bytes(const FakeUpload& upload) {
  // A single object counts by itself; otherwise the parts are summed. A part sent twice counts
  // once, as the container keeps one entry per number.
  if (upload.object) return upload.object->size();
  std::uint64_t sum = 0;
  for (const auto& [number, part] : upload.parts) sum += part.bytes.size();
  return sum;
}

// The direct-upload plan; `with_url`: a fresh signed URL for a single PUT.
nlohmann::json plan_json(State& state, const FakeUpload& upload, bool with_url) {
  const bool single = upload.mode == "s3_single_put";
  nlohmann::json completed = nlohmann::json::array();
  for (const auto& [number, part] : upload.parts) {
    // The ETag goes out with its quotes, exactly the text a completion has to send back, so a
    // client can resume from this list.
    completed.push_back({{"partNumber", number}, {"etag", part.etag}});
  }
  nlohmann::json plan = {{"provider", "r2"},
                         {"mode", upload.mode},
                         {"partSize", upload.part_size},
                         {"partCount", upload.part_count},
                         {"fileSize", std::to_string(upload.file_size)},
                         {"contentType", upload.content_type},
                         {"partUrlTtlSeconds", state.options.signed_url_ttl_seconds},
                         {"maxPartBatchSize", state.options.max_part_batch_size},
                         {"uploadUrl", nullptr},
                         {"uploadUrlExpiresInSeconds", nullptr},
                         {"completedParts", completed}};
  // Signing with file_size makes storage insist on exactly that many bytes. A multipart plan keeps
  // uploadUrl null, because its URLs are handed out in batches by the parts route.
  if (single && with_url) {
    plan["uploadUrl"] = state.sign("PUT", single_path(upload), upload.file_size);
    plan["uploadUrlExpiresInSeconds"] = state.options.signed_url_ttl_seconds;
  }
  return plan;
}

nlohmann::json status_json(State& state, const FakeUpload& upload) {
  const State::Room* room = state.room(upload.room_id);
  nlohmann::json received = nlohmann::json::array();
  nlohmann::json missing = nlohmann::json::array();
  for (std::uint32_t n = 1; n <= upload.part_count; ++n) {
    // A stored single object covers every part number, as it is never recorded in parts.
    const bool held = upload.object ? true : upload.parts.contains(n);
    (held ? received : missing).push_back(n);
  }
  const bool done = upload.status == "complete";
  // fileSize and uploadedBytes are written as strings, chunkSize as a number. directUpload is null
  // for an upload without a mode, and a single PUT gets a fresh signed URL only while the upload
  // is still "uploading".
  return {{"uploadId", upload.id},
          {"reviewRoomId", room != nullptr ? room->info.review_room_id : ""},
          {"storageBackend", room != nullptr ? room->info.storage_backend : "r2"},
          {"mediaId", upload.media_id ? nlohmann::json(*upload.media_id) : nullptr},
          {"fileName", upload.file_name},
          {"fileSize", std::to_string(upload.file_size)},
          {"chunkSize", upload.part_size},
          {"totalChunks", upload.part_count},
          {"receivedChunkCount", received.size()},
          {"receivedChunks", received},
          {"missingChunks", missing},
          {"uploadedBytes", std::to_string(stored_bytes(upload))},
          {"status", upload.status},
          {"errorMessage", upload.error_message ? nlohmann::json(*upload.error_message) : nullptr},
          {"expiresAt", state.time_text(kUploadLifetimeSeconds)},
          {"createdAt", state.time_text(0)},
          {"updatedAt", state.now_text()},
          {"completedAt", done ? nlohmann::json(state.now_text()) : nullptr},
          {"directUpload", upload.mode.empty()
                               ? nlohmann::json(nullptr)
                               : plan_json(state, upload, upload.status == "uploading")}};
}

std::optional<std::uint64_t> size_of(const nlohmann::json& value) {
  // Negative and fractional numbers fail this test and, not being strings, the next one too, so
  // both end as nullopt.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  std::uint64_t size = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
  // A size sent as a string must be digits from start to end and fit 64 bits: "1048576" passes,
  // while "", "12 " and "1e6" do not.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return size;
}

// The upload of the path, for a token that may open its room.
struct FoundUpload {
  // Null means refusal holds the reply. The pointer is not const because callers change the
  // status, parts and counters in place, under the mutex they already hold.
  FakeUpload* upload = nullptr;
  FakeReply refusal;
};

FoundUpload find_upload(State& state, const FakeRequest& request) {
  const Authorised auth = authorise(state, request);
  if (auth.token == nullptr) return {nullptr, auth.refusal};
  const auto found = state.uploads.find(path_param(request, "upload"));
  if (found == state.uploads.end()) return {nullptr, error_reply(404, "Upload not found")};
  // Access follows the room's upload right, checked on each call; an upload whose room is gone
  // answers 403.
  const State::Room* room = state.room(found->second.room_id);
  if (room == nullptr || !may_upload(state, *auth.token, *room)) {
    return {nullptr, error_reply(403, "Forbidden")};
  }
  return {&found->second, {}};
}

// The finished object becomes a medium of the room.
void publish(State& state, FakeUpload& upload, std::string content) {
  // Without a room the medium is still created and the upload still finishes, but no room lists
  // it.
  State::Room* room = state.room(upload.room_id);
  FakeMedia media;
  media.id = state.next_id("media");
  media.name = upload.file_name;
  media.folder_path = upload.folder_path;
  media.content = std::move(content);
  // The id is copied to the upload and to the room before the medium is moved into the map below,
  // since it is gone from this local afterwards.
  upload.media_id = media.id;
  if (room != nullptr) room->media_ids.push_back(media.id);
  state.media[media.id] = std::move(media);
  // The medium exists from here on in either case; only the reported status lags. With
  // finalizing_polls at 2, the first two status reads say "finalizing" and the third says
  // "complete".
  if (state.options.finalizing_polls > 0) {
    upload.status = "finalizing";
    upload.finalizing_polls_left = state.options.finalizing_polls;
  } else {
    upload.status = "complete";
  }
}

FakeReply complete_reply(State& state, const FakeUpload& upload) {
  // Serves the first completion and any repeat. The jobId is derived from the upload id, so it
  // stays the same between calls, and mediaId is already set while the status still reads
  // "queued".
  return json_reply(200,
                    {{"uploadId", upload.id},
                     {"jobId", "job-" + upload.id},
                     {"status", upload.status == "complete" ? "complete" : "queued"},
                     {"attempts", 1},
                     {"maxAttempts", 3},
                     {"queuedAt", state.now_text()},
                     {"message", nullptr},
                     {"mediaId", upload.media_id ? nlohmann::json(*upload.media_id) : nullptr}});
}

// Completes a multipart upload: every part, in ascending order, with the ETag storage gave it.
std::optional<FakeReply> assemble_parts(const nlohmann::json& body, const FakeUpload& upload,
                                        std::string& content) {
  if (!body.contains("parts") || !body["parts"].is_array()) {
    return error_reply(400, "parts are required");
  }
  // The number the next entry must carry. Comparing against it catches gaps, repeats and wrong
  // order at once: the list 1, 3 fails at 3 because 2 was expected.
  std::uint32_t expected = 1;
  for (const auto& part : body["parts"]) {
    if (!part.is_object() || !part.contains("partNumber") ||
        !part["partNumber"].is_number_unsigned() || !part.contains("etag") ||
        !part["etag"].is_string()) {
      return error_reply(400, "invalid part entry");
    }
    const auto number = part["partNumber"].get<std::uint64_t>();
    if (number != expected) return error_reply(400, "parts must list every part in order");
    // Having just matched the 32-bit expected, the number loses nothing in this cast.
    const auto held = upload.parts.find(static_cast<std::uint32_t>(number));
    if (held == upload.parts.end() || held->second.etag != part["etag"].get<std::string>()) {
      return error_reply(400, "invalid part " + std::to_string(number));
    }
    // Content grows as the list is checked, so after a refusal it holds a partial object that the
    // caller must throw away.
    content += held->second.bytes;
    ++expected;
  }
  // After n accepted entries expected is n + 1. Two entries for a three-part upload leave it at 3
  // rather than 4, and the reply names part 3; an empty list names part 1.
  if (expected != upload.part_count + 1) {
    return error_reply(400, "missing part " + std::to_string(expected));
  }
  return std::nullopt;
}

void upload_sessions(FakeService& service, State& state) {
  service.route("POST", FakeQuarrytide::kUploadInit, [&state](const FakeRequest& request) {
    std::lock_guard lock(state.mutex);
    const Authorised auth = authorise(state, request);
    if (auth.token == nullptr) return auth.refusal;
    const auto body = json_body(request);
    // Only the presence of fileSize is tested here, as size_of accepts both a number and a string
    // and judges the value itself.
    if (!body || !body->contains("roomId") || !(*body)["roomId"].is_string() ||
        !body->contains("fileName") || !(*body)["fileName"].is_string() ||
        (*body)["fileName"].get_ref<const std::string&>().empty() || !body->contains("fileSize")) {
      return error_reply(400, "roomId, fileName and fileSize are required");
    }
    const auto size = size_of((*body)["fileSize"]);
    if (!size) return error_reply(400, "invalid fileSize");
    const State::Room* room = state.room((*body)["roomId"].get<std::string>());
    if (room == nullptr) return error_reply(404, "Room not found");
    if (!may_upload(state, *auth.token, *room)) return error_reply(403, "Upload not allowed");

    // Nothing in state has changed up to this point, so a refused request uses up no upload id.
    FakeUpload upload;
    upload.id = state.next_id("upload");
    upload.room_id = room->info.id;
    upload.file_name = (*body)["fileName"].get<std::string>();
    // Optional fields of the wrong type are ignored, not refused.
    if (body->contains("folderPath") && (*body)["folderPath"].is_string()) {
      upload.folder_path = (*body)["folderPath"].get<std::string>();
    }
    if (body->contains("planRequestId") && (*body)["planRequestId"].is_string()) {
      upload.plan_request_id = (*body)["planRequestId"].get<std::string>();
    }
    upload.file_size = *size;
    upload.content_type = content_type_for(upload.file_name);
    // Direct upload needs an "r2" room and a client that asks for it with a JSON true; the string
    // "true" does not count.
    const bool direct = room->info.storage_backend == "r2" &&
                        body->contains("supportsDirectUpload") &&
                        (*body)["supportsDirectUpload"] == true;
    // The limit is inclusive, and an empty file lands here too. The whole file is described as one
    // part, so the status fields for chunks work without a special case.
    if (direct && *size <= state.options.single_put_limit) {
      upload.mode = "s3_single_put";
      upload.part_size = *size;
      upload.part_count = 1;
    } else if (direct) {
      upload.mode = "s3_multipart";
      upload.part_size = state.options.part_size;
      // Rounds up: 25 bytes in parts of 10 give 34 / 10 = 3. The size is above single_put_limit
      // here, so there is at least one byte and one part.
      upload.part_count = static_cast<std::uint32_t>((*size + state.options.part_size - 1) /
                                                     state.options.part_size);
    } else {
      // The mode stays empty, which marks the upload as not direct: its plan is null, the storage
      // routes answer 404 for it, and a normal completion gets 409.
      upload.part_size = state.options.part_size;
      upload.part_count = static_cast<std::uint32_t>(
          std::max<std::uint64_t>(1, (*size + upload.part_size - 1) / upload.part_size));
    }
    const std::string id = upload.id;
    // upload is moved from here, so the reply below reads the stored copy.
    FakeUpload& stored = state.uploads[id] = std::move(upload);
    return json_reply(
        200, {{"uploadId", id},
              {"reviewRoomId", room->info.review_room_id},
              {"storageBackend", room->info.storage_backend},
              {"fileName", stored.file_name},
              {"fileSize", std::to_string(stored.file_size)},
              {"chunkSize", stored.part_size},
              {"totalChunks", stored.part_count},
              {"status", stored.status},
              {"expiresAt", state.time_text(state.now + kUploadLifetimeSeconds)},
              {"directUpload",
               stored.mode.empty() ? nlohmann::json(nullptr) : plan_json(state, stored, true)}});
  });

  // A status read moves a finalizing upload on: after its polls it is complete.
  service.route("GET", FakeQuarrytide::kUploadStatus, [&state](const FakeRequest& request) {
    std::lock_guard lock(state.mutex);
    const FoundUpload found = find_upload(state, request);
    if (found.upload == nullptr) return found.refusal;
    FakeUpload& upload = *found.upload;
    if (upload.status == "finalizing") {
      // Tested before the counter is lowered, so the read that brings it to zero still reports
      // "finalizing" and the next one completes.
      if (upload.finalizing_polls_left <= 0) {
        upload.status = "complete";
      } else {
        --upload.finalizing_polls_left;
      }
    }
    // Built after the step above, so the read that completes the upload is also the first to
    // report it.
    return json_reply(200, status_json(state, upload));
  });

  service.route("DELETE", FakeQuarrytide::kUpload, [&state](const FakeRequest& request) {
    std::lock_guard lock(state.mutex);
    const FoundUpload found = find_upload(state, request);
    if (found.upload == nullptr) return found.refusal;
    FakeUpload& upload = *found.upload;
    // Once published, the medium belongs to the room and can no longer be withdrawn through its
    // upload.
    if (upload.status == "complete" || upload.status == "finalizing") {
      return error_reply(409, "upload already completed");
    }
    // The entry stays in the map, so later status reads show "cancelled" and a repeated DELETE
    // succeeds again. The storage routes take bytes only while the status is "uploading", so
    // signed URLs already handed out stop working.
    upload.status = "cancelled";
    upload.parts.clear();
    upload.object.reset();
    return json_reply(200, {{"uploadId", upload.id}, {"status", "cancelled"}});
  });
}

void upload_parts_and_completion(FakeService& service, State& state) {
  service.route("POST", FakeQuarrytide::kUploadParts, [&state](const FakeRequest& request) {
    std::lock_guard lock(state.mutex);
    const FoundUpload found = find_upload(state, request);
    if (found.upload == nullptr) return found.refusal;
    FakeUpload& upload = *found.upload;
    const auto body = json_body(request);
    if (!body || !body->contains("partNumbers") || !(*body)["partNumbers"].is_array()) {
      return error_reply(400, "partNumbers are required");
    }
    if (upload.status != "uploading") return error_reply(409, "upload is not in progress");
    if (upload.mode != "s3_multipart") return error_reply(409, "upload is not multipart");
    const auto& numbers = (*body)["partNumbers"];
    if (numbers.size() > state.options.max_part_batch_size) {
      return error_reply(400, "too many parts in one request");
    }
    // Counted after the checks on the request as a whole but before the single numbers are looked
    // at, so a call refused for a bad part number still counts.
    ++upload.sign_calls;
    nlohmann::json urls = nlohmann::json::array();
    for (const auto& value : numbers) {
      // The type is checked before the value is read, and the range is checked in 64 bits before
      // the number is narrowed below. Zero is refused because parts count from 1.
      if (!value.is_number_unsigned() || value.get<std::uint64_t>() == 0 ||
          value.get<std::uint64_t>() > upload.part_count) {
        // One bad number refuses the whole batch, and the URLs collected for the numbers before it
        // are not returned.
        return error_reply(400, "invalid part number " + value.dump());
      }
      const auto number = value.get<std::uint32_t>();
      const std::uint64_t length = part_length(upload, number);
      // The length is signed into the URL, so storage rejects a body of any other size; the client
      // is told the same figure as contentLength.
      urls.push_back({{"partNumber", number},
                      {"url", state.sign("PUT", part_path(upload, number), length)},
                      {"contentLength", length}});
    }
    return json_reply(200, {{"partSize", upload.part_size},
                            {"partCount", upload.part_count},
                            {"expiresInSeconds", state.options.signed_url_ttl_seconds},
                            {"urls", urls}});
  });

  service.route("POST", FakeQuarrytide::kUploadComplete, [&state](const FakeRequest& request) {
    std::lock_guard lock(state.mutex);
    const FoundUpload found = find_upload(state, request);
    if (found.upload == nullptr) return found.refusal;
    FakeUpload& upload = *found.upload;
    const auto body = json_body(request);
    if (!body) return error_reply(400, "a JSON object body is required");
    // Comes before the check for "uploading", so a client that lost the first reply can ask again,
    // and publish is not run a second time to create another medium.
    if (upload.status == "complete" || upload.status == "finalizing") {
      return complete_reply(state, upload);  // a repeated completion is answered alike
    }
    if (upload.status != "uploading") return error_reply(409, "upload is not in progress");
    if (body->contains("crc32") && !(*body)["crc32"].is_string()) {
      return error_reply(400, "crc32 must be a string");
    }
    std::string content;
    // With external storage the fake holds no bytes, so it publishes an empty medium straight
    // away. This returns ahead of the mode branches, so parts, object and checksum are not
    // compared.
    if (state.options.external_upload_storage) {
      publish(state, upload, std::move(content));
      return complete_reply(state, upload);
    }
    if (upload.mode == "s3_multipart") {
      // A refusal leaves the upload "uploading" with its parts intact, so the client can correct
      // the list and complete again.
      if (auto refusal = assemble_parts(*body, upload, content)) return *refusal;
    } else if (upload.mode == "s3_single_put") {
      if (!upload.object) return error_reply(400, "the object has not been uploaded");
      // Copied, not moved, so the upload keeps its object and later status reads still report its
      // size in uploadedBytes.
      content = *upload.object;
    } else {
      return error_reply(409, "upload is not direct");
    }
    if (body->contains("crc32")) {
      const std::string crc = (*body)["crc32"].get<std::string>();
      // Checked over the joined content and before publishing, so a mismatch creates no medium.
      // The comparison is of text, so the value must be written just as crc32_hex writes it.
      if (crc != crc32_hex(content)) return error_reply(400, "crc32 checksum mismatch");
      upload.crc32 = crc;
    }
    publish(state, upload, std::move(content));
    return complete_reply(state, upload);
  });
}

}  // namespace

nlohmann::json upload_status_json(State& state, const FakeUpload& upload) {
  // Unlike the GET route, this does not move a finalizing upload on, and it takes no lock of its
  // own.
  return status_json(state, upload);
}

void install_download_routes(FakeService& service, State& state) { downloads(service, state); }

void install_upload_routes(FakeService& service, State& state) {
  upload_sessions(service, state);
  upload_parts_and_completion(service, state);
}

}  // namespace lanternwick::testing
