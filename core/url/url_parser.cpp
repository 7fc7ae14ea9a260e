// The URL Standard's basic URL parser: one state per step of the standard, run over the UTF-8 bytes
// of the input. Working on bytes gives the standard's results because every percent-encode set
// holds all non-ASCII code points, so a code point outside ASCII is always written as the
// percent-encoded bytes of its UTF-8 form, and hosts are decoded as UTF-8 before IDNA.

#include <cstdint>
#include <limits>

#include "core/url/percent_encode.h"
#include "core/url/url.h"
#include "core/text/utf8.h"

namespace lanternwick::url {
namespace {

// Leading and trailing C0 controls and spaces are dropped, tabs and line breaks anywhere removed.
std::string preprocess(std::string_view input) {
  std::size_t start = 0;
  std::size_t end = input.size();
  while (start < end && static_cast<unsigned char>(input[start]) <= 0x20) ++start;
  while (end > start && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - start);
  for (std::size_t i = start; i < end; ++i) {
    if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') out.push_back(input[i]);
  }
  return out;
}

// Accepts "C:" and "C|"; path() rewrites the second form to the first when it stores the first
// segment of a file URL.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// The letter must be followed by the end or a delimiter: "C:/x" counts, "C:x" does not and is
// treated as an ordinary name.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool is_single_dot_segment(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }

// Percent-encoded dots count as dots in either letter case, so "/a/%2E%2e/b" ends up as "/b", just
// as "/a/../b" does.
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") ||
         ascii_iequals(s, "%2e%2e");
}

// Lies outside the byte range 0 to 255, so the end of input cannot be mistaken for a byte. at()
// converts through unsigned char for the same reason: a signed char holding 0xFF would turn into
// -1.
constexpr int kEof = -1;

}  // namespace

// Parses one input: construct it and call run() once, since run() moves url_ out and resets
// nothing. pointer_ names the byte the current state reads. buffer_ collects a token and is handed
// on filled only where the next state continues that token (scheme_start() to scheme(),
// file_host() to path()); elsewhere it must be cleared first. base_ is borrowed, may be null, and
// must outlive run().
class UrlParser {
 public:
  UrlParser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  std::expected<Url, UrlError> run();

 private:
  enum class State {
    kSchemeStart,
    kScheme,
    kNoScheme,
    kSpecialRelativeOrAuthority,
    kPathOrAuthority,
    kRelative,
    kRelativeSlash,
    kSpecialAuthoritySlashes,
    kSpecialAuthorityIgnoreSlashes,
    kAuthority,
    kHost,
    kPort,
    kFile,
    kFileSlash,
    kFileHost,
    kPathStart,
    kPath,
    kOpaquePath,
    kQuery,
    kFragment,
  };

  // Each step reads c(), may move the pointer, and answers an error to stop the parse.
  std::optional<UrlError> step();

  int c() const { return at(pointer_); }
  // Takes any index, including -1 and positions past the end, so a look-ahead such as at(pointer_
  // + 1) needs no bounds check.
  int at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < input_.size()
               ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)])
               : kEof;
  }
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(pointer_ + 1);
    return next < input_.size() ? std::string_view(input_).substr(next) : std::string_view();
  }
  std::string_view from_pointer() const {
    const auto here = static_cast<std::size_t>(pointer_);
    return here < input_.size() ? std::string_view(input_).substr(here) : std::string_view();
  }
  // Depends on url_.scheme_, so is_slash() and at_component_end() give the right answer only after
  // the scheme has been set.
  bool special() const { return url_.is_special(); }
  // A path or authority ends at one of these; a backslash counts as a slash in special URLs.
  bool is_slash(int ch) const { return ch == '/' || (ch == '\\' && special()); }
  bool at_component_end(int ch) const {
    return ch == kEof || is_slash(ch) || ch == '?' || ch == '#';
  }

  void copy_base_authority() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }
  void shorten_path() {
    if (url_.scheme_ == "file" && url_.path_.size() == 1 &&
        is_normalized_windows_drive_letter(url_.path_.front())) {
      return;
    }
    if (!url_.path_.empty()) url_.path_.pop_back();
  }
  // The optional must hold a string before query() runs, because query() appends through it. This
  // is also what makes a bare "?" a present but empty query.
  void start_query() {
    url_.query_ = std::string();
    state_ = State::kQuery;
  }
  void start_fragment() {
    url_.fragment_ = std::string();
    state_ = State::kFragment;
  }

  std::optional<UrlError> scheme_start();
  std::optional<UrlError> scheme();
  std::optional<UrlError> no_scheme();
  std::optional<UrlError> relative();
  std::optional<UrlError> relative_slash();
  std::optional<UrlError> authority();
  std::optional<UrlError> host();
  std::optional<UrlError> port();
  std::optional<UrlError> file();
  std::optional<UrlError> file_slash();
  std::optional<UrlError> file_host();
  std::optional<UrlError> path_start();
  std::optional<UrlError> path();
  std::optional<UrlError> opaque_path();
  std::optional<UrlError> query();

  std::string input_;
  const Url* base_;
  Url url_;
  State state_ = State::kSchemeStart;
  std::ptrdiff_t pointer_ = 0;
  std::string buffer_;
  bool at_sign_seen_ = false;
  // Colons inside "[::1]" belong to the address; only a colon outside the brackets starts the
  // port.
  bool inside_brackets_ = false;
  // Stays set across several "@" signs. In "u:p@q@h" the text after the first "@" still goes to
  // the password, which becomes "p%40q".
  bool password_token_seen_ = false;
};

// Advances one byte after each step, so a state that wants its successor to read the same byte
// must do --pointer_ first. The end of input gets a step of its own, in which the current state
// finishes its token.
std::expected<Url, UrlError> UrlParser::run() {
  while (true) {
    if (const auto error = step()) return std::unexpected(*error);
    // Tested after the step: a state that stepped back from the end leaves c() on a real byte, so
    // the loop goes round once more and the next state sees the end as well. With empty input,
    // stepping back gives -1, where c() also answers kEof; the test on pointer_ keeps that from
    // ending the parse too early.
    if (c() == kEof && pointer_ >= 0) break;
    ++pointer_;
  }
  return std::move(url_);
}

std::optional<UrlError> UrlParser::step() {
  switch (state_) {
    case State::kSchemeStart:
      return scheme_start();
    case State::kScheme:
      return scheme();
    case State::kNoScheme:
      return no_scheme();
    case State::kSpecialRelativeOrAuthority:
      if (c() == '/' && at(pointer_ + 1) == '/') {
        state_ = State::kSpecialAuthorityIgnoreSlashes;
        ++pointer_;
      } else {
        state_ = State::kRelative;
        --pointer_;
      }
      return std::nullopt;
    case State::kPathOrAuthority:
      if (c() == '/') {
        state_ = State::kAuthority;
      } else {
        state_ = State::kPath;
        --pointer_;
      }
      return std::nullopt;
    case State::kRelative:
      return relative();
    case State::kRelativeSlash:
      return relative_slash();
    case State::kSpecialAuthoritySlashes:
      state_ = State::kSpecialAuthorityIgnoreSlashes;
      if (c() == '/' && at(pointer_ + 1) == '/') {
        ++pointer_;
      } else {
        --pointer_;
      }
      return std::nullopt;
    case State::kSpecialAuthorityIgnoreSlashes:
      if (c() != '/' && c() != '\\') {
        state_ = State::kAuthority;
        --pointer_;
      }
      return std::nullopt;
    case State::kAuthority:
      return authority();
    case State::kHost:
      return host();
    case State::kPort:
      return port();
    case State::kFile:
      return file();
    case State::kFileSlash:
      return file_slash();
    case State::kFileHost:
      return file_host();
    case State::kPathStart:
      return path_start();
    case State::kPath:
      return path();
    case State::kOpaquePath:
      return opaque_path();
    case State::kQuery:
      return query();
    case State::kFragment:
      // Only the end of input closes a fragment; a "?" or "#" inside belongs to it.
      if (c() != kEof) {
        append_encoded(*url_.fragment_, static_cast<unsigned char>(c()), EncodeSet::kFragment);
      }
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<UrlError> UrlParser::scheme_start() {
  if (c() != kEof && is_ascii_alpha(static_cast<unsigned char>(c()))) {
    buffer_.push_back(text::ascii_lower(c()));
    state_ = State::kScheme;
  } else {
    state_ = State::kNoScheme;
    --pointer_;
  }
  return std::nullopt;
}

std::optional<UrlError> UrlParser::scheme() {
  const int ch = c();
  if (ch != kEof && (is_ascii_alphanumeric(static_cast<unsigned char>(ch)) || ch == '+' ||
                     ch == '-' || ch == '.')) {
    buffer_.push_back(text::ascii_lower(ch));
    return std::nullopt;
  }
  if (ch != ':') {
    // Not a scheme after all: read the whole input again as a reference.
    buffer_.clear();
    state_ = State::kNoScheme;
    // One before the start, so that the increment in run() lands on the first byte.
    pointer_ = -1;
    return std::nullopt;
  }
  url_.scheme_ = std::move(buffer_);
  buffer_.clear();
  // Tested before special(), because "file" is special too but may have an empty host, which the
  // authority states refuse for special schemes.
  if (url_.scheme_ == "file") {
    state_ = State::kFile;
  } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
    state_ = State::kSpecialRelativeOrAuthority;
  } else if (special()) {
    state_ = State::kSpecialAuthoritySlashes;
  } else if (at(pointer_ + 1) == '/') {
    state_ = State::kPathOrAuthority;
    ++pointer_;
  } else {
    // Reached when the scheme is not special and no "/" follows: "localhost:8080" gets the scheme
    // "localhost" and the opaque path "8080".
    url_.opaque_path_ = std::string();
    state_ = State::kOpaquePath;
  }
  return std::nullopt;
}

std::optional<UrlError> UrlParser::no_scheme() {
  if (base_ == nullptr) return UrlError::kRelativeUrlWithoutBase;
  if (base_->opaque_path_) {
    // An opaque path has no segments to resolve against, so a fragment is all that can be added.
    // Even an empty reference is refused.
    if (c() != '#') return UrlError::kRelativeUrlWithCannotBeABaseBase;
    url_.scheme_ = base_->scheme_;
    url_.opaque_path_ = base_->opaque_path_;
    url_.query_ = base_->query_;
    start_fragment();
    return std::nullopt;
  }
  state_ = base_->scheme_ == "file" ? State::kFile : State::kRelative;
  --pointer_;
  return std::nullopt;
}

std::optional<UrlError> UrlParser::relative() {
  // Must come before is_slash(), which asks whether the scheme is special. Against an https base a
  // leading backslash acts as a slash; against a scheme that is not special it is an ordinary path
  // byte.
  url_.scheme_ = base_->scheme_;
  if (is_slash(c())) {
    state_ = State::kRelativeSlash;
    return std::nullopt;
  }
  // Takes over the base, then cuts it back to what the reference leaves. With base path "/a/b",
  // "?q" keeps the path, "#f" keeps path and query, "x" gives "/a/x", and an empty reference drops
  // just the fragment.
  copy_base_authority();
  url_.path_ = base_->path_;
  url_.query_ = base_->query_;
  if (c() == '?') {
    start_query();
  } else if (c() == '#') {
    start_fragment();
  } else if (c() != kEof) {
    url_.query_.reset();
    shorten_path();
    state_ = State::kPath;
    --pointer_;
  }
  return std::nullopt;
}

std::optional<UrlError> UrlParser::relative_slash() {
  // A second slash means a new host, and only the scheme is kept from the base. After a single
  // slash the base's authority stays and the path starts again from empty.
  if (special() && (c() == '/' || c() == '\\')) {
    state_ = State::kSpecialAuthorityIgnoreSlashes;
  } else if (c() == '/') {
    state_ = State::kAuthority;
  } else {
    copy_base_authority();
    state_ = State::kPath;
    --pointer_;
  }
  return std::nullopt;
}

std::optional<UrlError> UrlParser::authority() {
  const int ch = c();
  if (ch == '@') {
    // Everything up to the last "@" is user information; an earlier "@" belongs to it.
    if (at_sign_seen_) buffer_.insert(0, "%40");
    at_sign_seen_ = true;
    for (const char b : buffer_) {
      if (b == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      std::string& target = password_token_seen_ ? url_.password_ : url_.username_;
      append_encoded(target, static_cast<unsigned char>(b), EncodeSet::kUserinfo);
    }
    buffer_.clear();
  } else if (at_component_end(ch)) {
    if (at_sign_seen_ && buffer_.empty()) return UrlError::kEmptyHost;
    pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
    buffer_.clear();
    state_ = State::kHost;
  } else {
    buffer_.push_back(static_cast<char>(ch));
  }
  return std::nullopt;
}

std::optional<UrlError> UrlParser::host() {
  const int ch = c();
  if (ch == ':' && !inside_brackets_) {
    if (buffer_.empty()) return UrlError::kEmptyHost;
    auto parsed = parse_host(buffer_, !special());
    if (!parsed) return parsed.error();
    url_.host_ = std::move(*parsed);
    buffer_.clear();
    state_ = State::kPort;
  } else if (at_component_end(ch)) {
    --pointer_;
    if (special() && buffer_.empty()) return UrlError::kEmptyHost;
    auto parsed = parse_host(buffer_, !special());
    if (!parsed) return parsed.error();
    url_.host_ = std::move(*parsed);
    buffer_.clear();
    state_ = State::kPathStart;
  } else {
    if (ch == '[') inside_brackets_ = true;
    if (ch == ']') inside_brackets_ = false;
    buffer_.push_back(static_cast<char>(ch));
  }
  return std::nullopt;
}

std::optional<UrlError> UrlParser::port() {
  const int ch = c();
  if (ch != kEof && is_ascii_digit(static_cast<unsigned char>(ch))) {
    buffer_.push_back(static_cast<char>(ch));
    return std::nullopt;
  }
  if (!at_component_end(ch)) return UrlError::kInvalidPort;
  if (!buffer_.empty()) {
    std::uint32_t value = 0;
    for (const char digit : buffer_) {
      value = value * 10 + static_cast<std::uint32_t>(digit - '0');
      // Checked after each digit, so value is at most 65535 before the next multiplication and
      // cannot overflow 32 bits (65535 * 10 + 9 = 655359). "65536" fails, while "00080" is 80.
      if (value > std::numeric_limits<std::uint16_t>::max()) return UrlError::kInvalidPort;
    }
    const auto port = static_cast<std::uint16_t>(value);
    if (default_port(url_.scheme_) == port) {
      url_.port_.reset();
    } else {
      url_.port_ = port;
    }
    buffer_.clear();
  }
  state_ = State::kPathStart;
  --pointer_;
  return std::nullopt;
}

std::optional<UrlError> UrlParser::file() {
  // Needed when no_scheme() led here, since the scheme has not been set on that way.
  url_.scheme_ = "file";
  url_.host_ = Host::empty();
  if (c() == '/' || c() == '\\') {
    state_ = State::kFileSlash;
    return std::nullopt;
  }
  if (base_ != nullptr && base_->scheme_ == "file") {
    url_.host_ = base_->host_;
    url_.path_ = base_->path_;
    url_.query_ = base_->query_;
    if (c() == '?') {
      start_query();
      return std::nullopt;
    }
    if (c() == '#') {
      start_fragment();
      return std::nullopt;
    }
    if (c() == kEof) return std::nullopt;  // "" against a file URL is that URL
    url_.query_.reset();
    if (!starts_with_windows_drive_letter(from_pointer())) {
      shorten_path();
    } else {
      url_.path_.clear();
    }
  }
  state_ = State::kPath;
  --pointer_;
  return std::nullopt;
}

std::optional<UrlError> UrlParser::file_slash() {
  if (c() == '/' || c() == '\\') {
    state_ = State::kFileHost;
    return std::nullopt;
  }
  if (base_ != nullptr && base_->scheme_ == "file") {
    url_.host_ = base_->host_;
    if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path_.empty() &&
        is_normalized_windows_drive_letter(base_->path_.front())) {
      url_.path_.push_back(base_->path_.front());
    }
  }
  state_ = State::kPath;
  --pointer_;
  return std::nullopt;
}

std::optional<UrlError> UrlParser::file_host() {
  const int ch = c();
  if (!(ch == kEof || ch == '/' || ch == '\\' || ch == '?' || ch == '#')) {
    buffer_.push_back(static_cast<char>(ch));
    return std::nullopt;
  }
  // Leaves the delimiter for the path states, whichever branch below is taken.
  --pointer_;
  if (is_windows_drive_letter(buffer_)) {
    // "file://C:/" names a drive, not a host; the path state takes the buffer as it is.
    state_ = State::kPath;
    return std::nullopt;
  }
  if (buffer_.empty()) {
    url_.host_ = Host::empty();
  } else {
    auto parsed = parse_host(buffer_, false);
    if (!parsed) return parsed.error();
    const bool is_localhost = parsed->kind() == HostKind::kDomain && parsed->text() == "localhost";
    url_.host_ = is_localhost ? Host::empty() : std::move(*parsed);
    buffer_.clear();
  }
  state_ = State::kPathStart;
  return std::nullopt;
}

std::optional<UrlError> UrlParser::path_start() {
  const int ch = c();
  if (special()) {
    state_ = State::kPath;
    if (ch != '/' && ch != '\\') --pointer_;
  } else if (ch == '?') {
    start_query();
  } else if (ch == '#') {
    start_fragment();
  } else if (ch != kEof) {
    state_ = State::kPath;
    if (ch != '/') --pointer_;
  }
  return std::nullopt;
}

std::optional<UrlError> UrlParser::path() {
  const int ch = c();
  if (!at_component_end(ch)) {
    append_encoded(buffer_, static_cast<unsigned char>(ch), EncodeSet::kPath);
    return std::nullopt;
  }
  const bool ends_in_slash = is_slash(ch);
  if (is_double_dot_segment(buffer_)) {
    shorten_path();
    // A dot segment at the end leaves an empty segment, which keeps the trailing slash: "/a/b/.."
    // gives "/a/" and "/a/." gives "/a/". When a slash follows, the next segment takes that place.
    if (!ends_in_slash) url_.path_.emplace_back();
  } else if (is_single_dot_segment(buffer_)) {
    if (!ends_in_slash) url_.path_.emplace_back();
  } else {
    if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) {
      buffer_[1] = ':';
    }
    url_.path_.push_back(std::move(buffer_));
  }
  // A moved-from string has an unspecified value, so it is emptied before the next segment is
  // collected.
  buffer_.clear();
  if (ch == '?') start_query();
  if (ch == '#') start_fragment();
  return std::nullopt;
}

std::optional<UrlError> UrlParser::opaque_path() {
  const int ch = c();
  if (ch == '?') {
    start_query();
  } else if (ch == '#') {
    start_fragment();
  } else if (ch == ' ') {
    // A space just before the query or fragment is encoded, so that it is not lost when a
    // serialised URL is read again (trailing spaces are trimmed from input).
    const std::string_view rest = remaining();
    const bool before_end = !rest.empty() && (rest.front() == '?' || rest.front() == '#');
    *url_.opaque_path_ += before_end ? "%20" : " ";
  } else if (ch != kEof) {
    append_encoded(*url_.opaque_path_, static_cast<unsigned char>(ch), EncodeSet::kC0Control);
  }
  return std::nullopt;
}

std::optional<UrlError> UrlParser::query() {
  const int ch = c();
  // A "?" inside the query is data; only "#" or the end closes it. The bytes are collected raw and
  // encoded once, below.
  if (ch != kEof && ch != '#') {
    buffer_.push_back(static_cast<char>(ch));
    return std::nullopt;
  }
  const EncodeSet set = special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery;
  for (const char b : buffer_) append_encoded(*url_.query_, static_cast<unsigned char>(b), set);
  buffer_.clear();
  if (ch == '#') start_fragment();
  return std::nullopt;
}

namespace {

Result<Url> parse_with(std::string_view input, const Url* base) {
  auto error = [](UrlError e) {
    return fail(CoreError::invalid_input(std::string(url_error_text(e))));
  };
  // Size and encoding are checked before the input is copied and parsed. An input that is both too
  // long and not UTF-8 reports the size.
  if (input.size() > std::numeric_limits<std::uint32_t>::max()) return error(UrlError::kOverflow);
  if (!text::is_valid_utf8(input)) return error(UrlError::kInvalidUtf8);
  auto parsed = UrlParser(preprocess(input), base).run();
  if (!parsed) return error(parsed.error());
  return std::move(*parsed);
}

}  // namespace

Result<Url> Url::parse(std::string_view input) { return parse_with(input, nullptr); }

// The base is borrowed for the call; the result holds copies of what it takes over.
Result<Url> Url::parse(std::string_view input, const Url& base) { return parse_with(input, &base); }

}  // namespace lanternwick::url
