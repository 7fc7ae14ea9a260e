// The tray icon file: the PNG bytes, the runtime folder and the private-folder rules.

#include "app/shell/tray/tray_icon_file.h"

#include <sys/stat.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace lanternwick::shell {
namespace {

// Takes the output of encode_png apart chunk by chunk and inflates it with zlib, then checks which
// folder tray_runtime_dir picks and what write_tray_icon_png leaves on disk. This helper reads
// four bytes with the highest first, the order PNG uses for lengths, sizes and CRCs. Indexing is
// unchecked, so at + 3 must lie inside the vector.
std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// 3 x 2 pixels, every byte distinct enough to catch a row or channel mix-up.
std::vector<std::uint8_t> pixels() {
  std::vector<std::uint8_t> p(3 * 2 * 4);
  // The values run from 1 to 23 * 7 + 1 = 162, so none wraps around and no two are equal.
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return p;
}

TEST(TrayIconPng, HoldsTheImageAsEightBitRgbaScanlinesWithValidChunkCrcs) {
  const auto rgba = pixels();
  const auto png = encode_png(RgbaImage{3, 2, rgba});
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(std::vector<std::uint8_t>(png.begin(), png.begin() + 8),
            (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));
  std::vector<std::uint8_t> idat;
  std::vector<std::string> types;
  // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC. Data therefore starts at
  // at + 8 and the next chunk at at + 12 + length: the 13-byte IHDR at 8 leads to 33.
  for (std::size_t at = 8; at < png.size();) {
    const auto length = be32(png, at);
    const std::string type(png.begin() + at + 4, png.begin() + at + 8);
    types.push_back(type);
    // The CRC covers the type and the data but not the length field, hence the start at at + 4 and
    // the 4 extra bytes.
    const auto crc = crc32_z(0, png.data() + at + 4, length + 4);
    EXPECT_EQ(be32(png, at + 8 + length), crc) << type;
    if (type == "IHDR") {
      EXPECT_EQ(be32(png, at + 8), 3u);
      EXPECT_EQ(be32(png, at + 12), 2u);
      EXPECT_EQ(png[at + 16], 8);  // bit depth
      EXPECT_EQ(png[at + 17], 6);  // RGBA
    }
    if (type == "IDAT")
      idat.insert(idat.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
    at += 12 + length;
  }
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  // Each of the 2 rows is one filter byte plus 3 x 4 colour bytes, 26 in all.
  std::vector<std::uint8_t> raw(2 * (1 + 12));
  // Carries the buffer's capacity into uncompress and the real size out, so the check after the
  // call catches a short result.
  uLongf raw_size = raw.size();
  ASSERT_EQ(uncompress(raw.data(), &raw_size, idat.data(), idat.size()), Z_OK);
  ASSERT_EQ(raw_size, raw.size());
  // Row y starts at y * 13 in the scanlines but y * 12 in the source: for row 1, raw bytes 14 to
  // 25 must equal source bytes 12 to 23.
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(raw[y * 13], 0);  // filter: none
    EXPECT_TRUE(
        std::equal(rgba.begin() + y * 12, rgba.begin() + (y + 1) * 12, raw.begin() + y * 13 + 1));
  }
}

TEST(TrayIconPng, AnImageWhoseBytesDoNotMatchItsSizeIsNotEncoded) {
  const auto rgba = pixels();
  // 4 x 2 pixels would need 32 bytes and only 24 are given.
  EXPECT_TRUE(encode_png(RgbaImage{4, 2, rgba}).empty());
  // Zero bytes do match a 0 x 0 size, yet such an image is refused too.
  EXPECT_TRUE(encode_png(RgbaImage{0, 0, {}}).empty());
}

TEST(TrayIconFile, LivesInTheRuntimeFolderWhenTheDesktopGivesOne) {
  testing::TempDir data;
  EXPECT_EQ(tray_runtime_dir(app::fixed_environment({{"XDG_RUNTIME_DIR", "/run/user/1000"}})),
            std::filesystem::path("/run/user/1000/quarrytide-lanternwick"));
  // A relative runtime path is passed over, and the folder then comes from the data home.
  const auto fallback = tray_runtime_dir(app::fixed_environment(
      {{"XDG_RUNTIME_DIR", "relative"}, {"XDG_DATA_HOME", data.path().string()}}));
  EXPECT_EQ(fallback, data.path() / "Quarrytide/Zezi/data" / "runtime");
}

TEST(TrayIconFile, WritesThePngIntoAPrivateFolderAndReplacesAnOlderOne) {
  testing::TempDir temp;
  const auto folder = temp.path() / "run" / "quarrytide-lanternwick";
  const auto rgba = pixels();
  // The first round has to create both missing folder levels; the second meets the file already
  // there.
  for (int round = 0; round < 2; ++round) {
    auto written = write_tray_icon_png(folder, RgbaImage{3, 2, rgba});
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, folder / "main-tray.png");
    std::ifstream in(*written, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes, encode_png(RgbaImage{3, 2, rgba}));
  }
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);  // no temp left
}

TEST(TrayIconFile, RefusesAFolderThatIsASymbolicLink) {
  testing::TempDir temp;
  // The link's target exists, so the refusal comes from the link itself and not from a missing
  // folder.
  std::filesystem::create_directory(temp.path() / "elsewhere");
  std::filesystem::create_directory_symlink(temp.path() / "elsewhere", temp.path() / "link");
  const auto rgba = pixels();
  auto written = write_tray_icon_png(temp.path() / "link", RgbaImage{3, 2, rgba});
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("is not a private folder"), std::string::npos);
  // Nothing was written through the link before the refusal.
  EXPECT_TRUE(std::filesystem::is_empty(temp.path() / "elsewhere"));
}

}  // namespace
}  // namespace lanternwick::shell
