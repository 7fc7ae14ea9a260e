// Where a download's part file lives.

#include "core/transfer/queue/partial_download_path.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/range_resume/manifest_file.h"
#include "tests/support/temp_dir.h"

namespace lanternwick::transfer {
namespace {

TEST(PartialDownloadPath, BesideTheDestinationWithTheTransferId) {
  struct Case {
    std::filesystem::path destination;
    std::filesystem::path part;
  };
  const Case cases[] = {
      {"/home/u/Downloads/report.pdf", "/home/u/Downloads/report.pdf.abc.part"},
      {"report.pdf", "report.pdf.abc.part"},
      {"/home/u/Downloads/.hidden", "/home/u/Downloads/.hidden.abc.part"},
      // No file name: "download".
      {"/home/u/Downloads/", "/home/u/Downloads/download.abc.part"},
      {"", "download.abc.part"},
      {"/a/b/..", "/a/b/download.abc.part"},
      // A name that is not UTF-8 becomes text with the bad byte replaced.
      {"/d/caf\xe9.txt", "/d/caf\xef\xbf\xbd.txt.abc.part"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(partial_download_path(c.destination, "abc"), c.part) << c.destination;
  }
  EXPECT_EQ(range_resume::range_manifest_path(partial_download_path("/d/report.pdf", "abc")),
            "/d/report.pdf.abc.part.ranges.json");
}

TEST(PartialDownloadPath, ALongNameIsCutSoThePartAndManifestFilesCanBeCreated) {
  const lanternwick::testing::TempDir dir;
  const std::string id = "6f1c2d3e-0000-4000-8000-000000000001";
  // 197 bytes fit as they are; longer ones (up to the longest a file system takes) are cut, never
  // inside a character ("é" is two bytes).
  for (const std::size_t length : {197u, 198u, 213u, 214u, 255u}) {
    std::string name;
    while (name.size() + 2 <= length) name += "\xc3\xa9";
    if (name.size() < length) name += "a";
    const auto part = partial_download_path(dir.path() / name, id);
    const std::string part_name = part.filename().string();
    ASSERT_TRUE(part_name.ends_with("." + id + ".part")) << length;
    const std::string kept = part_name.substr(0, part_name.size() - id.size() - 6);
    // Byte 197 of these names is the second byte of an "é": the cut falls before it.
    EXPECT_EQ(kept, length <= 197 ? name : name.substr(0, 196)) << length;
    const auto temp =
        range_resume::range_manifest_temp_path(range_resume::range_manifest_path(part));
    for (const auto& path : {part, temp}) {
      std::ofstream file(path);
      EXPECT_TRUE(file.good()) << path.filename().string().size() << " bytes";
    }
  }
}

}  // namespace
}  // namespace lanternwick::transfer
