// The fake's object storage: signed PUTs of whole objects and of multipart parts, signed GET and
// HEAD of stored media with single byte ranges.

#include <algorithm>
#include <charconv>

#include "tests/support/fake_quarrytide_state.h"

namespace lanternwick::testing {
namespace {

using State = FakeQuarrytide::State;

// Why the request's signature does not let it through, or nullopt when it does.
std::optional<FakeReply> refuse(State& state, const FakeRequest& request, std::string_view method) {
  // A signed URL carries its own authority, so a request that also sends an Authorization header
  // is turned away before its signature is looked at.
  if (request.header("Authorization")) {
    return storage_error(400, "InvalidArgument", "Only one auth mechanism allowed");
  }
  const auto query = parse_query(request.query);
  const auto signature = query.find("signature");
  const auto expires = query.find("expires");
  // The signature is the key into state.grants. A missing query parameter maps to end() too, so
  // absent and unknown signatures share the 403 below.
  const auto grant =
      signature == query.end() ? state.grants.end() : state.grants.find(signature->second);
  // A grant holds for one path, one method and one expiry. The expiry is compared as text, so
  // "0100" does not match a grant that ends at 100. The end() checks come before each dereference
  // and must stay there.
  if (grant == state.grants.end() || grant->second.path != request.path ||
      grant->second.method != method || expires == query.end() ||
      expires->second != std::to_string(grant->second.expires_at)) {
    return storage_error(403, "SignatureDoesNotMatch",
                         "The request signature does not match the signature provided");
  }
  // The end is exclusive: a grant with expires_at 1000 passes at 999 and fails at 1000. A revoked
  // grant gets the same reply as an expired one.
  if (grant->second.revoked || state.now >= grant->second.expires_at) {
    return storage_error(403, "AccessDenied", "Request has expired");
  }
  // Only a grant signed with a length is held to one. Both the header and the bytes received must
  // agree with it, so a missing Content-Length is refused even when the body has the right size.
  if (grant->second.length) {
    const auto declared = request.header("Content-Length");
    if (!declared || *declared != std::to_string(*grant->second.length) ||
        request.body.size() != *grant->second.length) {
      return storage_error(400, "BadRequest", "Content-Length does not match the signed length");
    }
  }
  return std::nullopt;
}

FakeReply stored(std::string etag) {
  FakeReply reply = FakeReply::empty(200);
  reply.headers.emplace_back("ETag", std::move(etag));
  return reply;
}

// The double quotes are part of the ETag, so If-Range and the part list of a completion must send
// them back to match.
std::string quoted_md5(std::string_view bytes) { return "\"" + md5_hex(bytes) + "\""; }

std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number that fits: "", "-1", "12x" and anything from 2^64 up give
  // nullopt, while leading zeros pass ("007" is 7).
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The offsets mean something only when satisfiable is true. With the nullopt of parse_range this
// makes three outcomes in media(): whole object (200), slice (206) or refusal (416).
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  bool satisfiable = true;
};

// One "bytes=a-b", "bytes=a-" or "bytes=-n" range over `size` bytes; nullopt when the header is of
// another form, which storage ignores (the whole object is served).
std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t size) {
  if (!header.starts_with("bytes=")) return std::nullopt;
  header.remove_prefix(6);
  if (header.find(',') != std::string_view::npos) return std::nullopt;
  const auto dash = header.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view from = header.substr(0, dash);
  const std::string_view to = header.substr(dash + 1);
  if (from.empty()) {
    const auto suffix = decimal(to);
    if (!suffix) return std::nullopt;
    // Asking for the last zero bytes, or for a tail of an empty object, is well formed but cannot
    // be met. Returning here also keeps size - 1 below from wrapping.
    if (*suffix == 0 || size == 0) return ByteRange{0, 0, false};
    // A suffix longer than the object means all of it: with 10 bytes, "bytes=-4" gives 6 to 9 and
    // "bytes=-50" gives 0 to 9.
    const std::uint64_t length = std::min(*suffix, size);
    return ByteRange{size - length, size - 1, true};
  }
  const auto first = decimal(from);
  if (!first) return std::nullopt;
  // An empty object has no last byte, so 0 stands in to avoid wrapping; the check on first below
  // then rejects any start.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!to.empty()) {
    const auto given = decimal(to);
    // The order is judged on the end as given, before it is clamped. With 10 bytes, "bytes=4-99"
    // becomes 4 to 9, "bytes=7-3" is ignored, and "bytes=12-15" goes on to be unsatisfiable.
    if (!given || *given < *first) return std::nullopt;
    last = std::min(*given, last);
  }
  if (*first >= size) return ByteRange{0, 0, false};
  return ByteRange{*first, last, true};
}

void uploads(FakeService& service, State& state) {
  // The handlers hold state by reference, so it must outlive the service's routes. Each takes the
  // mutex for its whole run; refuse and take_fault do not lock and rely on that.
  service.route("PUT", FakeQuarrytide::kStorageSingle, [&state](const FakeRequest& request) {
    std::lock_guard lock(state.mutex);
    if (auto refusal = refuse(state, request, "PUT")) return *refusal;
    const auto found = state.uploads.find(path_param(request, "upload"));
    if (found == state.uploads.end() || found->second.status != "uploading" ||
        found->second.mode != "s3_single_put") {
      return storage_error(404, "NoSuchUpload", "The specified upload does not exist");
    }
    // A repeated PUT replaces the object. The status stays "uploading", because only the
    // completion call of the control plane publishes the bytes.
    found->second.object = request.body;
    return stored(quoted_md5(request.body));
  });

  service.route("PUT", FakeQuarrytide::kStoragePart, [&state](const FakeRequest& request) {
    std::lock_guard lock(state.mutex);
    if (auto refusal = refuse(state, request, "PUT")) return *refusal;
    const auto found = state.uploads.find(path_param(request, "upload"));
    const auto number = decimal(path_param(request, "part"));
    if (found == state.uploads.end() || found->second.status != "uploading" ||
        found->second.mode != "s3_multipart" || !number) {
      return storage_error(404, "NoSuchUpload", "The specified upload does not exist");
    }
    std::string etag = quoted_md5(request.body);
    // Sending a part again replaces its bytes and its ETag, so a completion must name the latest
    // one. The ETag is copied here before it is moved into the reply.
    found->second.parts[static_cast<std::uint32_t>(*number)] = FakeUploadPart{etag, request.body};
    return stored(std::move(etag));
  });
}

// The first waiting fault of the medium that matches the request's Range, taken once.
std::optional<FakeMediaFault> take_fault(State& state, const std::string& media_id,
                                         const std::optional<std::string>& range) {
  const auto found = state.media_faults.find(media_id);
  if (found == state.media_faults.end()) return std::nullopt;
  auto& waiting = found->second;
  for (auto it = waiting.begin(); it != waiting.end(); ++it) {
    const auto& when = it->first.when_range;
    // A fault without when_range fits any request, even one with no Range header; one with it
    // needs exactly the same header text. Faults passed over stay in their place.
    if (when && (!range || *range != *when)) continue;
    // Copied first, since erasing the entry destroys the fault. The counter beside it is the
    // number of uses left, and the entry goes when that reaches zero.
    FakeMediaFault fault = it->first;
    if (--it->second == 0) waiting.erase(it);
    return fault;
  }
  return std::nullopt;
}

// A reply as the fault shapes it; `reply` is the reply the object would have had.
FakeReply apply_fault(const FakeMediaFault& fault, FakeReply reply, std::uint64_t size) {
  // A status fault replaces the reply outright: of the other settings only Retry-After, the stall
  // of the head and the delay still apply, not those for the body or Content-Range.
  if (fault.status) {
    FakeReply refused;
    if (*fault.status == 416) {
      refused = storage_error(416, "InvalidRange", "The requested range is not satisfiable");
      refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    } else if (*fault.status == 403) {
      refused = storage_error(403, "AccessDenied", "Request has expired");
    } else {
      refused = storage_error(*fault.status, "InternalError",
                              "We encountered an internal error. Please try again.");
    }
    if (fault.retry_after_seconds) {
      refused.headers.emplace_back("Retry-After", std::to_string(*fault.retry_after_seconds));
    }
    refused.stall = fault.stall_head;
    refused.delay = fault.delay;
    return refused;
  }
  if (fault.content_range || fault.omit_content_range) {
    // The true header goes first, so a given content_range replaces it instead of standing beside
    // it; omit_content_range alone just removes it.
    std::erase_if(reply.headers, [](const auto& h) { return h.first == "Content-Range"; });
    if (fault.content_range) reply.headers.emplace_back("Content-Range", *fault.content_range);
  }
  if (fault.length_delta > 0) {
    reply.body.append(static_cast<std::size_t>(fault.length_delta), '\x5a');
    reply.chunked = true;
  } else if (fault.length_delta < 0) {
    // Never drops more than there is: a delta of -5 on a 3-byte body leaves it empty instead of
    // wrapping the new size.
    const auto drop = std::min(reply.body.size(), static_cast<std::size_t>(-fault.length_delta));
    reply.body.resize(reply.body.size() - drop);
    reply.chunked = true;
  }
  reply.cut_after = fault.cut_after;
  reply.stall = fault.stall_head;
  reply.stall_after = fault.stall_after;
  reply.delay = fault.delay;
  return reply;
}

// GET (and HEAD, which the service answers from the GET route without the body).
void media(FakeService& service, State& state) {
  service.route("GET", FakeQuarrytide::kStorageMedia, [&state](const FakeRequest& request) {
    std::lock_guard lock(state.mutex);
    // The method is the literal "GET", so a HEAD answered from this route is checked against a GET
    // grant.
    if (auto refusal = refuse(state, request, "GET")) return *refusal;
    const auto found = state.media.find(path_param(request, "media"));
    if (found == state.media.end()) {
      return storage_error(404, "NoSuchKey", "The specified key does not exist");
    }
    const FakeMedia& media = found->second;
    const std::uint64_t size = media.content.size();
    const auto header = request.header("Range");
    // Taken before the range is worked out, because ignore_if_range and ignore_range steer that
    // choice. A request refused above for its signature or an unknown medium uses up no fault.
    const auto fault = take_fault(state, found->first, header);
    FakeReply reply;
    reply.content_type = content_type_for(media.name);
    // An ETag already recorded for the medium wins over the hash of its content; otherwise the
    // hash is computed on the first read and kept for later ones.
    auto etag = state.media_etags.find(found->first);
    if (etag == state.media_etags.end()) {
      etag = state.media_etags.emplace(found->first, quoted_md5(media.content)).first;
    }
    reply.headers.emplace_back("ETag", etag->second);
    if (media.range_supported) reply.headers.emplace_back("Accept-Ranges", "bytes");
    // If-Range: a validator other than the current ETag gets the whole object, as storage does.
    const auto if_range = request.header("If-Range");
    const bool current =
        !if_range || *if_range == etag->second || (fault && fault->ignore_if_range);
    // parse_range runs only when this holds, which also guarantees that header has a value to
    // dereference.
    const bool ranged =
        header && current && media.range_supported && !(fault && fault->ignore_range);
    const auto range = ranged ? parse_range(*header, size) : std::nullopt;
    if (!range) {
      reply.status = 200;
      reply.body = media.content;
    } else if (!range->satisfiable) {
      // Assigning a new reply discards the ETag and Accept-Ranges headers set above.
      reply = storage_error(416, "InvalidRange", "The requested range is not satisfiable");
      reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    } else {
      reply.status = 206;
      // last is inclusive, hence the + 1: the range 0 to 0 is one byte.
      reply.body = media.content.substr(range->first, range->last - range->first + 1);
      reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                      std::to_string(range->last) + "/" +
                                                      std::to_string(size));
    }
    return fault ? apply_fault(*fault, std::move(reply), size) : reply;
  });
}

}  // namespace

void install_storage_routes(FakeService& service, State& state) {
  uploads(service, state);
  media(service, state);
}

}  // namespace lanternwick::testing
