// The fake's hand-made upload sessions, its scripted status replies and request lookups.

#include <atomic>
#include <memory>
#include <utility>

#include "tests/support/fake_quarrytide_state.h"

namespace lanternwick::testing {
namespace {

// Plants upload faults and states in the fake and looks up what it received. Reply faults go
// through service_, as scripted cut-off replies or a wrapper that stalls a route's first replies.
// Session changes and status replies use state_->uploads under state_->mutex. Lookups filter a
// copy of the request log by comparing paths segment by segment.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    parts.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Segment counts must be equal: "/uploads/{id}" matches "/uploads/7" but not "/uploads/7/parts". A
// "*" is compared as plain text.
bool matches(std::string_view pattern, std::string_view path) {
  const auto want = segments(pattern);
  const auto got = segments(path);
  if (want.size() != got.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const bool wildcard = want[i].size() >= 2 && want[i].front() == '{' && want[i].back() == '}';
    if (!wildcard && want[i] != got[i]) return false;
  }
  return true;
}

}  // namespace

void FakeQuarrytide::drop_next(std::string_view method, std::string_view pattern, int times) {
  for (int i = 0; i < times; ++i) {
    FakeReply reply = FakeReply::json(200, R"({"uploadId":)");
    // The body is 12 bytes, far short of 4096, so the client gets cut-off JSON and then a dropped
    // connection.
    reply.declared_length = 4096;
    service_->script(method, pattern, std::move(reply));
  }
}

void FakeQuarrytide::hold_next_reply(std::string_view method, std::string_view pattern, int times) {
  // Fetched before route() replaces it, or the wrapper would call itself.
  FakeHandler original = service_->handler(method, pattern);
  // Copies of the handler must share one counter, and an atomic can't be copied.
  auto left = std::make_shared<std::atomic<int>>(times);
  service_->route(method, pattern, [original, left](const FakeRequest& request) {
    FakeReply reply = original ? original(request) : FakeReply::empty(404);
    // fetch_sub returns the old value: with times 2, calls see 2, 1, 0 and the first two stall.
    // The original handler has already run, so its effects stand while the client waits.
    if (left->fetch_sub(1) > 0) reply.stall = true;
    return reply;
  });
}

std::string FakeQuarrytide::seed_upload(FakeUpload upload) {
  std::lock_guard lock(state_->mutex);
  if (upload.id.empty()) upload.id = state_->next_id("upload");
  const std::string id = upload.id;
  state_->uploads[id] = std::move(upload);
  return id;
}

void FakeQuarrytide::set_upload_status(std::string_view upload_id, std::string status,
                                       std::optional<std::string> error_message) {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->uploads.find(upload_id);
  if (found == state_->uploads.end()) return;
  found->second.status = std::move(status);
  found->second.error_message = std::move(error_message);
}

FakeReply FakeQuarrytide::upload_status_reply(std::string_view upload_id, std::string_view status,
                                              std::optional<std::string> error_message) {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->uploads.find(upload_id);
  if (found == state_->uploads.end()) return error_reply(404, "Upload not found");
  // Only the reply's JSON is overridden; the stored session keeps its status.
  nlohmann::json body = upload_status_json(*state_, found->second);
  body["status"] = std::string(status);
  body["errorMessage"] = error_message ? nlohmann::json(*error_message) : nlohmann::json(nullptr);
  return json_reply(200, body);
}

std::vector<FakeRequest> FakeQuarrytide::requests_to(std::string_view method,
                                                     std::string_view pattern) const {
  std::vector<FakeRequest> found;
  // requests() returns a copy, so moving entries out leaves the service's log intact.
  for (FakeRequest& request : service_->requests()) {
    if (request.method == method && matches(pattern, request.path)) {
      found.push_back(std::move(request));
    }
  }
  return found;
}

}  // namespace lanternwick::testing
