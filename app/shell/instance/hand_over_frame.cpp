/*
 * Writes and reads the hand-over frame. encode_hand_over measures the body first, so the caps are
 * checked before anything is built, then appends the fields in layout order. decode_hand_over gets
 * the body without its length header and consumes it front to back through BodyReader, giving up
 * at the first field that does not fit.
 */
#include "app/shell/instance/hand_over_frame.h"

namespace lanternwick::shell {
namespace {

void put_u32(std::string& out, std::size_t value) {
  // Highest byte first: 258 goes out as 00 00 01 02.
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

void put_text(std::string& out, std::string_view text) {
  put_u32(out, text.size());
  out += text;
}

class BodyReader {
 public:
  explicit BodyReader(std::string_view body) : rest_(body) {}

  std::optional<std::uint32_t> u32() {
    if (rest_.size() < 4) return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(rest_.data());
    rest_.remove_prefix(4);
    return read_frame_length(bytes);
  }
  std::optional<std::string> text() {
    const std::optional<std::uint32_t> size = u32();
    // Checked before the cut: substr would quietly shorten a length that runs past the end, and
    // remove_prefix would be undefined.
    if (!size || *size > rest_.size()) return std::nullopt;
    std::string out(rest_.substr(0, *size));
    rest_.remove_prefix(*size);
    return out;
  }
  bool done() const noexcept { return rest_.empty(); }

 private:
  std::string_view rest_;
};

}  // namespace

Result<std::string> encode_hand_over(const HandOver& launch) {
  if (launch.argv.size() > kMaxHandOverArgs) {
    return fail(
        CoreError::invalid_input("too many arguments to hand over to the running instance"));
  }
  // The 8 covers the argument count and the cwd length. With arguments "app" and "x" and cwd "/",
  // the body is 8 + 1 + 7 + 5 = 21 bytes and the frame 25.
  std::size_t body = 8 + launch.cwd.size();
  for (const std::string& arg : launch.argv) body += 4 + arg.size();
  if (body > kMaxHandOverBytes) {
    return fail(
        CoreError::invalid_input("arguments too large to hand over to the running instance"));
  }
  std::string frame;
  frame.reserve(kHandOverHeaderBytes + body);
  put_u32(frame, body);
  put_u32(frame, launch.argv.size());
  for (const std::string& arg : launch.argv) put_text(frame, arg);
  put_text(frame, launch.cwd);
  return frame;
}

std::uint32_t read_frame_length(const unsigned char header[kHandOverHeaderBytes]) noexcept {
  return (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
         (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
}

std::optional<HandOver> decode_hand_over(std::string_view body) {
  BodyReader reader(body);
  const std::optional<std::uint32_t> count = reader.u32();
  // The count comes from the sender, so it is capped before reserve allocates for it.
  if (!count || *count > kMaxHandOverArgs) return std::nullopt;
  HandOver launch;
  launch.argv.reserve(*count);
  for (std::uint32_t i = 0; i < *count; ++i) {
    std::optional<std::string> arg = reader.text();
    if (!arg) return std::nullopt;
    launch.argv.push_back(std::move(*arg));
  }
  std::optional<std::string> cwd = reader.text();
  // Bytes left after the cwd mean the lengths and the body disagree, so the whole frame is
  // refused.
  if (!cwd || !reader.done()) return std::nullopt;
  launch.cwd = std::move(*cwd);
  return launch;
}

}  // namespace lanternwick::shell
