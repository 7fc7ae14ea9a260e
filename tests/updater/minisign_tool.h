#pragma once
// MinisignTool: a key pair made by the real `minisign -G -W` in a temporary folder, and files
// signed with it (prehashed by default, the legacy form with `legacy`). Tests skip themselves
// when the tool is not installed.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace lanternwick::updater::testing {

inline bool minisign_available() { return std::system("minisign -v >/dev/null 2>&1") == 0; }

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63],
            kAlphabet[n & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], '='};
  }
  return out;
}

class MinisignTool {
 public:
  // Generates the key pair; ok() tells whether it worked.
  MinisignTool() {
    const std::string command = "minisign -G -W -p " + (dir_ / "key.pub").string() + " -s " +
                                (dir_ / "key.sec").string() + " >/dev/null 2>&1";
    ok_ = std::system(command.c_str()) == 0;
  }

  bool ok() const { return ok_; }
  // The Base64 of the public-key file: the form the updater is given.
  std::string public_key_base64() const { return base64(read_text(dir_ / "key.pub")); }

  // The .minisig text of `bytes` with the trusted comment `comment` (a release's form by
  // default), or none when the tool failed.
  std::optional<std::string> sign(std::string_view bytes, bool legacy = false,
                                  std::string_view comment = "lanternwick 0.1.8") const {
    const auto file = dir_ / "package";
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
    std::filesystem::remove(dir_ / "package.minisig");
    const std::string command = std::string("minisign -S") + (legacy ? " -l" : "") + " -s " +
                                (dir_ / "key.sec").string() + " -m " + file.string() +
                                " -t '" + std::string(comment) + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    return read_text(dir_ / "package.minisig");
  }

 private:
  lanternwick::testing::TempDir dir_;
  bool ok_ = false;
};

}  // namespace lanternwick::updater::testing
