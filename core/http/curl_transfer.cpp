/*
 * Carries out one HTTP exchange on a libcurl easy handle attached to a pooled multi handle.
 * start() builds the Transfer and configure() checks the request and sets curl's options; nothing
 * is sent until wait_for_head() or read_body() enters drive(). That loop lets curl work, and curl
 * calls back on the same thread: on_header gathers the head, on_body feeds the sink or pauses,
 * on_read pulls a streamed upload. The callbacks leave results and errors in members, which
 * drive() and failure() turn into one HttpError kept in failed_. The destructor gives the multi
 * handle back to the pool.
 */
#include "core/http/curl_transfer.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <utility>

#include "core/http/tls_policy.h"
#include "core/text/ascii.h"

namespace lanternwick::api::detail {
namespace {

// The one answer of configure() for whatever keeps a request from being set up, from a bad URL to
// a handle that cannot be made.
HttpError builder_error() { return HttpError(HttpErrorKind::kBuilder, false); }

bool is_token_char(char c) {
  // Explicit ranges, so the locale plays no part and bytes outside ASCII are refused.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Header names must be tokens and values must not smuggle in another header line.
bool valid_header(const Header& header) {
  if (header.name.empty()) return false;
  if (!std::all_of(header.name.begin(), header.name.end(), is_token_char)) return false;
  // The length 3 is needed: without it the view would end at the NUL and that byte would go
  // unchecked.
  return header.value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// Returns a view into `text`, so it lives no longer than the text does. Line ends are cut at the
// back only: " a b \r\n" gives "a b".
std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// The text of one URL part, or nullopt when the URL has none.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
  // curl allocated the text, so it is copied and then released with curl_free.
  std::string text(value);
  curl_free(value);
  return text;
}

// Name lookup, TCP, TLS and proxy failures all count as failing to connect. A connect that runs
// out of time is not here: curl reports it as CURLE_OPERATION_TIMEDOUT, which failure() handles
// earlier.
bool is_connect_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_PROXY:
      return true;
    default:
      return false;
  }
}

bool is_builder_failure(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_UNKNOWN_OPTION:
      return true;
    default:
      return false;
  }
}

}  // namespace

Transfer::Transfer(std::shared_ptr<ClientCore> core, Request request, std::stop_token stop)
    : core_(std::move(core)), request_(std::move(request)), stop_(std::move(stop)) {
  // The limit runs from construction, so setup, the wait for the head, the body and any time the
  // caller spends between the two calls all draw on it.
  if (request_.timeout) deadline_ = std::chrono::steady_clock::now() + *request_.timeout;
}

HttpResult<std::unique_ptr<Transfer>> Transfer::start(std::shared_ptr<ClientCore> core,
                                                       Request request, std::stop_token stop) {
  std::unique_ptr<Transfer> transfer(new Transfer(std::move(core), std::move(request), stop));
  // On failure the half-built transfer is destroyed here, so the destructor must cope with any
  // prefix of configure() having run.
  if (auto ready = transfer->configure(); !ready) return std::unexpected(ready.error());
  return transfer;
}

// Order matters: the easy handle leaves the multi handle before it is cleaned up, the header list
// and URL it points to are freed after it, and the multi handle goes back to the pool last, when
// nothing is attached to it.
Transfer::~Transfer() {
  if (attached_) curl_multi_remove_handle(slot_->multi(), easy_);
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  curl_slist_free_all(header_list_);
  if (url_ != nullptr) curl_url_cleanup(url_);
  // Empty when configure() failed before the checkout. A transfer dropped with its body half read
  // has done_ false, so its entry is closed rather than kept.
  if (slot_) {
    // Only a cleanly finished exchange leaves a connection worth keeping.
    const bool reusable = attached_ && done_ && result_ == CURLE_OK && !failed_;
    core_->pool().checkin(pool_key_, std::move(slot_), reusable);
  }
}

HttpResult<void> Transfer::configure() {
  const HttpClientConfig& config = core_->config();

  // The URL is parsed once and handed to curl as parsed, so the host judged below is the host
  // curl connects to.
  url_ = curl_url();
  // The text is parsed without flags, so a URL lacking a scheme is refused instead of guessed at.
  if (url_ == nullptr || curl_url_set(url_, CURLUPART_URL, request_.url.c_str(), 0) != CURLUE_OK) {
    return std::unexpected(builder_error());
  }
  const auto scheme = url_part(url_, CURLUPART_SCHEME);
  const auto host = url_part(url_, CURLUPART_HOST);
  const auto port = url_part(url_, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || host->empty() || !port) return std::unexpected(builder_error());
  const std::string lower_scheme = text::ascii_lowercase(*scheme);
  if (lower_scheme != "http" && lower_scheme != "https") return std::unexpected(builder_error());
  // Certificate checks are dropped only when the config allows it, the scheme is https and the
  // host counts as local; every other request keeps them.
  const bool skip_verification =
      config.accept_invalid_local_certs && lower_scheme == "https" && is_local_host_name(*host);
  pool_key_ = lower_scheme + "://" + text::ascii_lowercase(*host) + ":" + *port;
  // Keeps a connection opened without certificate checks from being reused by a request that
  // requires them.
  if (skip_verification) pool_key_ += " unverified";

  bool has_content_type = false;
  for (const Header& header : request_.headers) {
    if (!valid_header(header)) return std::unexpected(builder_error());
    // curl drops a header written as "Name:" with nothing after it; "Name;" is its way to send one
    // with an empty value.
    std::string line = header.name + (header.value.empty() ? ";" : ": " + header.value);
    curl_slist* next = curl_slist_append(header_list_, line.c_str());
    // The old list stays in header_list_ until the append succeeds, so the destructor can still
    // free it.
    if (next == nullptr) return std::unexpected(builder_error());
    header_list_ = next;
    if (text::ascii_iequals(header.name, "content-type")) has_content_type = true;
  }
  // The body goes at once: no "Expect: 100-continue" round trip.
  header_list_ = curl_slist_append(header_list_, "Expect:");
  if (header_list_ == nullptr) return std::unexpected(builder_error());

  // Checked out only after the URL and headers have passed, so a malformed one does not take an
  // idle entry from the pool.
  slot_ = core_->pool().checkout(pool_key_);
  easy_ = curl_easy_init();
  if (!slot_ || easy_ == nullptr) return std::unexpected(builder_error());

  bool ok = true;
  auto set = [&](CURLoption option, auto value) {
    // The first failure sticks and the remaining options are skipped; `ok` is tested once, after
    // the last option.
    ok = ok && curl_easy_setopt(easy_, option, value) == CURLE_OK;
  };
  set(CURLOPT_CURLU, url_);
  set(CURLOPT_SHARE, core_->share());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.connect_timeout.count()));
  set(CURLOPT_TCP_NODELAY, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  set(CURLOPT_BUFFERSIZE, static_cast<long>(config.receive_buffer_bytes));
  set(CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(config.send_buffer_bytes));
  set(CURLOPT_SSL_VERIFYPEER, skip_verification ? 0L : 1L);
  set(CURLOPT_SSL_VERIFYHOST, skip_verification ? 0L : 2L);
  set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  set(CURLOPT_HEADERDATA, this);
  set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  set(CURLOPT_WRITEDATA, this);

  const std::string method(method_name(request_.method));
  // True for PUT, PATCH, DELETE and OPTIONS, whose names curl must be told because the options
  // below pick only the shape of the exchange.
  const bool custom = request_.method != Method::kGet && request_.method != Method::kHead &&
                      request_.method != Method::kPost;
  bool form_default_content_type = false;  // curl would add its own form content type
  // The body decides which curl options apply. curl keeps only a pointer to POSTFIELDS data, so
  // the bytes must stay in request_, unchanged, for as long as the easy handle lives.
  if (std::holds_alternative<std::monostate>(request_.body)) {
    switch (request_.method) {
      case Method::kGet:
        set(CURLOPT_HTTPGET, 1L);
        break;
      case Method::kHead:
        set(CURLOPT_NOBODY, 1L);
        break;
      case Method::kPost:
      case Method::kPut:
      case Method::kPatch:
        // An empty body with its length, as servers expect of these methods.
        set(CURLOPT_POSTFIELDS, "");
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        form_default_content_type = true;
        break;
      case Method::kDelete:
      case Method::kOptions:
        set(CURLOPT_HTTPGET, 1L);
        break;
    }
  } else if (request_.method == Method::kHead) {
    return std::unexpected(builder_error());
  } else if (const auto* bytes = std::get_if<std::string>(&request_.body)) {
    set(CURLOPT_POSTFIELDS, bytes->data());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes->size()));
    form_default_content_type = true;
  } else {
    const auto& stream = std::get<StreamedBody>(request_.body);
    if (!stream.source) return std::unexpected(builder_error());
    // A length of -1 tells curl the size is unknown; over HTTP/1.1 the body then goes out chunked.
    const curl_off_t length = stream.length ? static_cast<curl_off_t>(*stream.length) : -1;
    set(CURLOPT_READFUNCTION, &Transfer::on_read);
    set(CURLOPT_READDATA, this);
    set(CURLOPT_SEEKFUNCTION, &Transfer::on_seek);
    set(CURLOPT_SEEKDATA, this);
    if (request_.method == Method::kPost) {
      set(CURLOPT_POST, 1L);
      set(CURLOPT_POSTFIELDSIZE_LARGE, length);
      form_default_content_type = true;
    } else {
      set(CURLOPT_UPLOAD, 1L);
      set(CURLOPT_INFILESIZE_LARGE, length);
    }
  }
  // A GET with a body needs its name set as well, since the body options would otherwise turn it
  // into a POST or PUT. curl copies this string, so the local `method` may go.
  if (custom || (request_.method == Method::kGet &&
                 !std::holds_alternative<std::monostate>(request_.body))) {
    set(CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (form_default_content_type && !has_content_type) {
    // A name with no value removes the form content type curl would add by itself; a type given by
    // the caller is left alone.
    header_list_ = curl_slist_append(header_list_, "Content-Type:");
    if (header_list_ == nullptr) return std::unexpected(builder_error());
  }
  set(CURLOPT_HTTPHEADER, header_list_);
  if (!ok) return std::unexpected(builder_error());

  if (curl_multi_add_handle(slot_->multi(), easy_) != CURLM_OK) {
    return std::unexpected(builder_error());
  }
  // From here on the destructor must detach the easy handle.
  attached_ = true;
  return {};
}

// May return with the body still to come: curl then holds back the first chunk until read_body().
HttpResult<void> Transfer::wait_for_head(const WaitTick* tick) { return drive(Until::kHead, tick); }

HttpResult<void> Transfer::read_body(const BodySink& sink, const WaitTick* tick) {
  // A failure is final: later calls answer the same error without touching curl again.
  if (failed_) return std::unexpected(*failed_);
  // The exchange can end in the same round that completes the head, as with a reply without a
  // body. An error from that round was not reported by wait_for_head(), so it is turned into
  // failed_ here.
  if (done_) {
    if (result_ == CURLE_OK) return {};
    failed_ = failure(result_);
    return std::unexpected(*failed_);
  }
  // Must be set before the resume below, because curl may call on_body from inside
  // curl_easy_pause.
  sink_ = &sink;
  if (paused_) {
    // Delivers the chunk held back at the head (to the sink, now attached), then lets curl read.
    paused_ = false;
    const CURLcode resumed = curl_easy_pause(easy_, CURLPAUSE_CONT);
    if (resumed != CURLE_OK) {
      sink_ = nullptr;
      failed_ = failure(resumed);
      return std::unexpected(*failed_);
    }
  }
  auto result = drive(Until::kDone, tick);
  // `sink` belongs to the caller, so the pointer is not kept past this call.
  sink_ = nullptr;
  return result;
}

HttpResult<void> Transfer::drive(Until until, const WaitTick* tick) {
  if (failed_) return std::unexpected(*failed_);
  // A tick without a hook or with an interval of zero or less counts as no tick; a zero interval
  // would otherwise fire in every round.
  if (tick != nullptr && (!tick->on_tick || tick->interval <= std::chrono::nanoseconds::zero())) {
    tick = nullptr;
  }
  // Restarted on each call, so time the caller spent between head and body is not taken for
  // silence.
  quiet_since_ = std::chrono::steady_clock::now();
  // The callback below captures this pointer. It is unregistered when drive() returns, while slot_
  // still holds the handle.
  CURLM* multi = slot_->multi();
  // Wakes the poll below from whichever thread requests stop.
  std::stop_callback wake(stop_, [multi] { curl_multi_wakeup(multi); });
  for (;;) {
    // Checked at the top of each round. A wakeup that comes before the poll makes the next poll
    // return at once, so a stop between this test and the poll is not slept through.
    if (stop_.stop_requested()) {
      failed_ = HttpError(HttpErrorKind::kCancelled, head_done_);
      return std::unexpected(*failed_);
    }
    int running = 0;
    // The header, body, read and seek callbacks run inside this call, on this thread, so the
    // members they change need no lock.
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      failed_ = HttpError(head_done_ ? HttpErrorKind::kBody : HttpErrorKind::kRequest, head_done_);
      return std::unexpected(*failed_);
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
        done_ = true;
        // Copied out now, since the message does not outlive later calls on the handles.
        result_ = message->data.result;
      }
    }
    // Tested before done_: once the head is there the caller gets it, even if the body has already
    // failed, and read_body() reports that failure.
    if (until == Until::kHead && head_done_) return {};
    if (done_) {
      if (result_ != CURLE_OK) {
        failed_ = failure(result_);
        return std::unexpected(*failed_);
      }
      // Covers an exchange that ended well without on_header seeing the end of a final head.
      if (!head_done_) finish_head();
      return {};
    }
    // Upper bound for one poll, in milliseconds; the tick and the deadline can only shorten it.
    int wait_ms = 1000;
    if (tick != nullptr) {
      const auto now = std::chrono::steady_clock::now();
      // Body chunks move quiet_since_ forward and on_read does not, so a long upload counts as
      // quiet and keeps ticking.
      if (now - quiet_since_ >= tick->interval) {
        quiet_since_ = now;
        auto ticked = tick->on_tick();
        if (!ticked) {
          failed_ = HttpError(head_done_ ? HttpErrorKind::kBody : HttpErrorKind::kRequest,
                              head_done_, std::move(ticked.error()));
          return std::unexpected(*failed_);
        }
        // The hook may have taken a while (a pause): measure the next quiet spell from now.
        quiet_since_ = std::chrono::steady_clock::now();
      }
      const auto until_tick = quiet_since_ + tick->interval - std::chrono::steady_clock::now();
      // Rounded up and at least 1, so the loop does not spin on zero waits just before a tick.
      // With a 250 ms interval and 100.5 ms of quiet, 149.5 ms remain and the poll waits at most
      // 150.
      const auto tick_ms = std::max<std::int64_t>(
          1, std::chrono::ceil<std::chrono::milliseconds>(until_tick).count());
      wait_ms = static_cast<int>(std::min<std::int64_t>(tick_ms, wait_ms));
    }
    // Looked at after curl has worked and done_ was tested, so an exchange that has just finished
    // succeeds even if its limit passed in the same round.
    if (deadline_) {
      const auto left = *deadline_ - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) {
        failed_ = HttpError(HttpErrorKind::kTimeout, head_done_);
        return std::unexpected(*failed_);
      }
      const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      wait_ms = static_cast<int>(std::min<std::int64_t>(left_ms, wait_ms));
    }
    if (curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr) != CURLM_OK) {
      failed_ = HttpError(head_done_ ? HttpErrorKind::kBody : HttpErrorKind::kRequest, head_done_);
      return std::unexpected(*failed_);
    }
  }
}

// The order of the tests decides the kind. Errors saved by the sink or the source come first,
// because curl's own code says only that a callback failed.
HttpError Transfer::failure(CURLcode code) const {
  const bool body = head_done_;
  if (code == CURLE_WRITE_ERROR && sink_error_) {
    return HttpError(HttpErrorKind::kBody, true, sink_error_);
  }
  if ((code == CURLE_ABORTED_BY_CALLBACK || code == CURLE_READ_ERROR) && source_error_) {
    return HttpError(HttpErrorKind::kRequest, body, source_error_);
  }
  if (code == CURLE_OPERATION_TIMEDOUT) return HttpError(HttpErrorKind::kTimeout, body);
  if (code == CURLE_BAD_CONTENT_ENCODING) return HttpError(HttpErrorKind::kDecode, body);
  if (code == CURLE_TOO_MANY_REDIRECTS) return HttpError(HttpErrorKind::kRedirect, body);
  // Once the head has arrived, any code not matched above is a body failure, so the connect and
  // builder tests apply only before it.
  if (body) return HttpError(HttpErrorKind::kBody, true);
  if (is_connect_failure(code)) return HttpError(HttpErrorKind::kConnect, false);
  if (is_builder_failure(code)) return HttpError(HttpErrorKind::kBuilder, false);
  return HttpError(HttpErrorKind::kRequest, false);
}

// Called once per transfer, from on_header at the final head's blank line or from drive() as a
// fallback; only in the fallback can status_ still be 0 here.
void Transfer::finish_head() {
  head_done_ = true;
  if (status_ == 0) {
    long code = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    status_ = static_cast<std::uint16_t>(std::clamp(code, 0L, 999L));
  }
  // A chunked body has no declared length, whatever Content-Length says.
  if (find_header(headers_, "transfer-encoding")) return;
  if (auto declared = find_header(headers_, "content-length")) {
    std::uint64_t value = 0;
    const auto* end = declared->data() + declared->size();
    const auto [ptr, ec] = std::from_chars(declared->data(), end, value);
    // The whole value must be one number that fits: "12" sets 12, while "12, 12", "-5" or an
    // overflowing number leaves the length undeclared.
    if (ec == std::errc() && ptr == end && !declared->empty()) content_length_ = value;
  }
}

// curl hands over one header line per call and treats any return other than the full length as an
// error, so ignored lines return it too.
std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  const std::size_t length = size * count;
  if (transfer->head_done_) return length;  // trailers
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) {
    // The end of one header block: the final reply's, or an interim (1xx, proxy) one.
    long code = 0;
    curl_easy_getinfo(transfer->easy_, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) {
      transfer->status_ = static_cast<std::uint16_t>(std::min(code, 999L));
      transfer->finish_head();
    } else {
      // After a 103 block its headers are dropped and the 200 that follows starts from an empty
      // list.
      transfer->headers_.clear();
    }
    return length;
  }
  if (line.starts_with("HTTP/")) {
    // A status line opens a new block, so nothing from an earlier one may remain.
    transfer->headers_.clear();
    return length;
  }
  // A folded line continues the value before it: "X: a" followed by a line holding a tab and "b"
  // gives "a b".
  if ((line.front() == ' ' || line.front() == '\t') && !transfer->headers_.empty()) {
    auto& value = transfer->headers_.back().value;
    value += ' ';
    value += trim_spaces(line);
    return length;
  }
  const auto colon = line.find(':');
  // Lines without a colon or without a name are skipped rather than failing the reply.
  if (colon == std::string_view::npos || colon == 0) return length;
  transfer->headers_.push_back(
      {std::string(line.substr(0, colon)), std::string(trim_spaces(line.substr(colon + 1)))});
  return length;
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  const std::size_t length = size * count;
  if (transfer->sink_ == nullptr) {
    // Nobody reads yet: hold the body back (curl keeps this chunk) until read_body().
    transfer->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  auto taken = (*transfer->sink_)(std::span<const char>(data, length));
  // Stamped after the sink returns, so a slow sink does not count as a quiet connection.
  if (length > 0) transfer->quiet_since_ = std::chrono::steady_clock::now();
  if (!taken) {
    transfer->sink_error_ = std::move(taken.error());
    // Makes curl end with CURLE_WRITE_ERROR, which failure() pairs with the saved sink_error_.
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

std::size_t Transfer::on_read(char* data, std::size_t size, std::size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  const std::size_t capacity = size * count;
  auto& stream = std::get<StreamedBody>(transfer->request_.body);
  // Zero bytes produced tells curl that the body is complete.
  auto produced = stream.source->read(std::span<char>(data, capacity));
  if (!produced) {
    transfer->source_error_ = std::move(produced.error());
    // Ends the exchange with CURLE_ABORTED_BY_CALLBACK; failure() then attaches source_error_.
    return CURL_READFUNC_ABORT;
  }
  return std::min(*produced, capacity);
}

// curl asks for this when it must send the body again, for example after a reused connection
// turned out to be dead. Only a return to the very start is supported, and only if the source can
// rewind.
int Transfer::on_seek(void* self, curl_off_t offset, int origin) {
  auto* transfer = static_cast<Transfer*>(self);
  auto& stream = std::get<StreamedBody>(transfer->request_.body);
  if (offset == 0 && origin == SEEK_SET && stream.source->rewind()) return CURL_SEEKFUNC_OK;
  return CURL_SEEKFUNC_CANTSEEK;
}

}  // namespace lanternwick::api::detail
