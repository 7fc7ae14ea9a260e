// Where a download's part file lives.

#include "core/transfer/queue/partial_download_path.h"

#include <gtest/gtest.h>

#include "core/range_resume/manifest_file.h"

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

}  // namespace
}  // namespace lanternwick::transfer
