// The pure rules of download planning: relative paths, strategies, labels, outstanding bytes and
// the free-space margin.

#include <unistd.h>

#include <gtest/gtest.h>

#include <limits>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/runtime/random_uuid.h"
#include "core/text/unicode_case.h"
#include "core/transfer/download/download_paths.h"
#include "core/transfer/download/download_planning.h"
#include "core/transfer/download/free_space.h"
#include "tests/transfer/download_planning_support.h"

namespace lanternwick::testing {
namespace {

namespace stdfs = std::filesystem;
using transfer::check_free_space;
using transfer::download_job_label;
using transfer::select_download_strategy;
using transfer::validate_manifest_relative_path;

// Builds the least a manifest entry needs for the path, strategy and label rules. Without a
// relative path the rules have to use the file name.
api::DownloadManifestFile file_named(std::string name,
                                     std::optional<std::string> relative = std::nullopt) {
  api::DownloadManifestFile file;
  file.media_id = "m";
  file.file_name = std::move(name);
  file.relative_path = std::move(relative);
  return file;
}

// A relative path wins over the file name unless it is blank, and a no-break space counts as
// blank. Outer white space is dropped and a backslash separates folders. Only a segment that is
// exactly "." or ".." is unsafe, so "...", "a..b" and "..hidden" are plain names. "1:2" is one
// too, as it does not start with a drive letter. A name of 255 bytes is the longest accepted.
TEST(ManifestRelativePath, AcceptedPathsStayBelowTheDestination) {
  const stdfs::path dest = "/home/ada/Downloads";
  const struct {
    std::string name;
    std::optional<std::string> relative;
    stdfs::path expected;
  } cases[] = {
      {"clip.mov", std::nullopt, dest / "clip.mov"},
      {"  clip.mov\t", std::nullopt, dest / "clip.mov"},
      {"ignored", "sub\\clip.mov", dest / "sub" / "clip.mov"},
      {"ignored", "  a/b/c.mov  ", dest / "a" / "b" / "c.mov"},
      {"fallback.mov", " \u00a0 ", dest / "fallback.mov"},
      {"fallback.mov", "", dest / "fallback.mov"},
      {"...", std::nullopt, dest / "..."},
      {"a..b", std::nullopt, dest / "a..b"},
      {"x", "..hidden/.also", dest / "..hidden" / ".also"},
      {"x", "1:2", dest / "1:2"},
      {std::string(255, 'n'), std::nullopt, dest / std::string(255, 'n')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " / " + c.relative.value_or("(none)"));
    auto target = validate_manifest_relative_path(dest, file_named(c.name, c.relative));
    ASSERT_TRUE(target) << target.error().display();
    EXPECT_EQ(*target, c.expected);
    // Checks the same target through the helper that finds paths below a folder, so the two rules
    // cannot drift apart.
    EXPECT_TRUE(transfer::relative_part_below(dest, *target).has_value());
  }
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}
// 100 characters of three UTF-8 bytes each plus ".mov" make 304 bytes. It has only 104 characters,
// so a limit that counted characters would let it pass.
const std::string kLongName = repeated("\u6f22", 100) + ".mov";

// The message quotes the text that was judged. A relative path appears trimmed, as " /abs "
// becomes "/abs", but keeps its backslashes. A file name appears as given, so " ../up" keeps its
// leading space although the check sees "..". A trailing slash is refused because it leaves an
// empty last segment. The null byte case passes a length, since the literal would otherwise end at
// "a".
TEST(ManifestRelativePath, RefusalsQuoteTheChosenText) {
  const struct {
    std::string name;
    std::optional<std::string> relative;
    std::string message;
  } cases[] = {
      {"", std::nullopt, "download manifest path is empty"},
      {"  ", "   ", "download manifest path is empty"},
      {"x", std::string("a\0b", 3), "download manifest path contains a null byte"},
      {"x", " /abs ", "download manifest path must be relative: /abs"},
      {"x", "\\\\server\\share", "download manifest path must be relative: \\\\server\\share"},
      {"x", "z:/x", "download manifest path must be relative: z:/x"},
      {" ../up", std::nullopt, "download manifest path contains an unsafe segment:  ../up"},
      {"x", "sub/../../up", "download manifest path contains an unsafe segment: sub/../../up"},
      {"x", "sub\\.\\a", "download manifest path contains an unsafe segment: sub\\.\\a"},
      {"x", "sub/", "download manifest path contains an unsafe segment: sub/"},
      // No folder entry holds more than 255 bytes: 100 CJK characters are 300.
      {kLongName, std::nullopt,
       "download manifest path contains a name longer than 255 bytes: " + kLongName},
      {"x", "new/" + kLongName,
       "download manifest path contains a name longer than 255 bytes: new/" + kLongName},
      {"x", std::string(256, 'd') + "/clip.mov",
       "download manifest path contains a name longer than 255 bytes: " + std::string(256, 'd') +
           "/clip.mov"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto target = validate_manifest_relative_path("/dest", file_named(c.name, c.relative));
    ASSERT_FALSE(target);
    // Compares the whole error, so the kind is checked along with the text.
    EXPECT_EQ(target.error(), CoreError::invalid_input(c.message));
  }
}

// No path of the system may reach PATH_MAX (4096 bytes with its end): neither the target nor the
// longest file kept beside it while it downloads ("{name}.{transfer id}.part.ranges.json.tmp").
// Such a path is bad input, refused when the batch is planned.
TEST(ManifestRelativePath, APathOverTheSystemsLimitIsRefusedAsInvalidInput) {
  // "/dest/" and 15 folders of 255 bytes: a folder of 3845 bytes, whose side files for a name of
  // n bytes are 3845 + 1 + n + 58 long.
  std::string folders;
  // 15 folders of 255 bytes with their slashes are 3840 bytes. With "/dest/" in front and without
  // the last slash, that gives the folder of 3845.
  for (int i = 0; i < 15; ++i) folders += std::string(255, 'd') + "/";
  // The longest name that fits: 3845 + 1 + 191 + 58 = 4095. The 58 are a dot, an id of 36
  // characters and the 21 of ".part.ranges.json.tmp".
  const std::string fits = folders + std::string(191, 'c');
  auto accepted = validate_manifest_relative_path("/dest", file_named("x", fits));
  ASSERT_TRUE(accepted) << accepted.error().display();
  EXPECT_EQ(accepted->native().size(), 3845u + 1 + 191);

  const std::string limit_text = "download manifest path gives a path longer than 4095 bytes: ";
  // With a name of 192 bytes the target is only 4038 bytes long, but its longest side file reaches
  // 4096, so it is refused for that file alone. The other two targets are over the limit
  // themselves, at 4110 and 5134 bytes.
  for (const std::string& relative :
       {folders + std::string(192, 'c'), folders + std::string(255, 'd') + "/clip.mov",
        repeated(std::string(255, 'e') + "/", 20) + "clip.mov"}) {
    SCOPED_TRACE(relative.size());
    auto target = validate_manifest_relative_path("/dest", file_named("x", relative));
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error(), CoreError::invalid_input(limit_text + relative));
  }
}

// A match on text would take "/a/bc" for something below "/a/b". A trailing slash on the base
// changes nothing, and a folder does not count as below itself.
TEST(DownloadPaths, ComponentsAreComparedWhole) {
  EXPECT_EQ(transfer::relative_part_below("/a/b", "/a/b/c/d"), stdfs::path("c/d"));
  EXPECT_EQ(transfer::relative_part_below("/a/b/", "/a/b/c"), stdfs::path("c"));
  EXPECT_EQ(transfer::relative_part_below("/a/b", "/a/bc/d"), std::nullopt);
  EXPECT_EQ(transfer::relative_part_below("/a/b", "/a/b"), std::nullopt);
  EXPECT_TRUE(transfer::path_lies_under("/a/b", "/a/b/c"));
  EXPECT_FALSE(transfer::path_lies_under("/a/b", "/a/bc"));
  EXPECT_FALSE(transfer::path_lies_under("/a/b", "/a"));
}

// A folder that cannot be written to is refused when the batch is planned, before the service is
// asked: each file would otherwise fail on its part file. Root writes to any folder, so the case
// runs only under another user.
TEST(DownloadPaths, ADestinationThatCannotBeWrittenToIsRefused) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write to any folder";
  TempDir root;
  const stdfs::path locked = root / "locked";
  stdfs::create_directory(locked);
  // Read and execute without write: the folder can be entered and listed, but nothing can be
  // created in it.
  stdfs::permissions(locked, stdfs::perms::owner_read | stdfs::perms::owner_exec);
  // This folder already exists, so there is nothing to create. The refusal shows that write access
  // is checked as well.
  auto refused = transfer::create_destination_folder(locked);
  auto below = transfer::create_destination_folder(locked / "new");
  // Restored before the first ASSERT, which could otherwise end the test and leave a locked folder
  // for the temporary directory's removal.
  stdfs::permissions(locked, stdfs::perms::owner_all);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CoreError::io("create destination failed for '" + locked.string() +
                                           "': Permission denied"));
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error(), CoreError::io("create destination failed for '" +
                                         (locked / "new").string() + "': Permission denied"));
}

TEST(DownloadPaths, ADestinationMadeForABatchCanBeTakenAwayAgain) {
  TempDir root;
  auto made = transfer::create_destination_folder(root / "a/b/c");
  ASSERT_TRUE(made);
  // The created folders are listed from the outermost inwards. Only folders that this call made
  // are in the list, so undoing a batch cannot touch one that was there before.
  EXPECT_EQ(*made, (std::vector<stdfs::path>{root / "a", root / "a/b", root / "a/b/c"}));
  auto again = transfer::create_destination_folder(root / "a/b/c");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  // A folder someone relies on stays, and so do the folders above it.
  transfer::remove_created_folders(
      *made, [&](const stdfs::path& folder) { return folder == root / "a/b"; });
  EXPECT_FALSE(stdfs::exists(root / "a/b/c"));
  EXPECT_TRUE(stdfs::exists(root / "a/b"));
  // With no predicate, nothing is held back. The list still names "a/b/c", which is already gone,
  // and that must not stop the removal of the other two.
  transfer::remove_created_folders(*made, {});
  EXPECT_TRUE(stdfs::is_empty(root.path()));
}

// The provider decides first and the source only when the provider is neither of the known two,
// both without regard to case. So "r2" beats a "bunny" source, while "s3" lets it through. For r2,
// a stream path in the URL selects the origin proxy even when the text is no valid URL, but
// "/streams/" does not match. Without a known provider or source the server is the origin, stream
// path or not.
TEST(DownloadStrategy, ProviderThenSource) {
  const struct {
    std::optional<std::string> provider;
    std::optional<std::string> source;
    std::string url;
    std::string_view expected;
  } cases[] = {
      {"R2", {}, "https://svc.example/api/desktop-transfer/v1/stream/abc?sig=1", "r2_origin_proxy"},
      {"r2", {}, "not a url /api/desktop-transfer/v1/stream/abc", "r2_origin_proxy"},
      {"r2", {}, "https://bucket.example/api/desktop-transfer/v1/streams/x", "direct_r2_download"},
      {"r2", "bunny", "https://bucket.example/obj", "direct_r2_download"},
      {"Bunny", {}, "https://cdn.example/obj", "direct_bunny_download"},
      {{}, "BUNNY", "https://cdn.example/obj", "direct_bunny_download"},
      {"s3", "bunny", "https://cdn.example/obj", "direct_bunny_download"},
      {"s3", {}, "https://svc.example/api/desktop-transfer/v1/stream/x", "server_origin_download"},
      {{}, {}, "https://svc.example/file", "server_origin_download"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    api::DownloadManifestFile file = file_named("f");
    file.provider = c.provider;
    file.source = c.source;
    file.url = c.url;
    EXPECT_EQ(select_download_strategy(file), c.expected);
  }
}

// A label is trimmed, ideographic space included, and a blank one counts as none. A single file's
// name is used untouched, outer spaces and all, and several files give a count.
TEST(DownloadJobLabel, LabelThenSingleNameThenCount) {
  const std::vector<api::DownloadManifestFile> one{file_named(" Take 1.mov ")};
  const std::vector<api::DownloadManifestFile> three{file_named("a"), file_named("b"),
                                                     file_named("c")};
  EXPECT_EQ(download_job_label("  Dailies \u3000", three), "Dailies");
  EXPECT_EQ(download_job_label(std::nullopt, one), " Take 1.mov ");
  EXPECT_EQ(download_job_label(" \t", one), " Take 1.mov ");
  EXPECT_EQ(download_job_label(std::nullopt, three), "3 files");
}

TEST(OutstandingDownloadBytes, CountsUnfinishedDownloadsUnderTheDestination) {
  auto row = [](std::string path, std::uint64_t total, std::uint64_t done,
                state::PersistedTransferState st,
                state::TransferKind kind = state::TransferKind::Download) {
    state::PersistedTransfer t;
    t.kind = kind;
    t.local_path = std::move(path);
    t.total_bytes = total;
    t.transferred_bytes = done;
    t.state = st;
    return t;
  };
  using S = state::PersistedTransferState;
  const std::vector<state::PersistedTransfer> rows{
      row("/d/a", 100, 40, S::Queued),
      row("/d/sub/b", 10, 0, S::Failed),
      row("/d/c", 10, 0, S::Paused),
      row("/d/e", 10, 0, S::Running),
      row("/d/done", 99, 0, S::Completed),
      row("/d/gone", 99, 0, S::Cancelled),
      row("/dx/f", 99, 0, S::Queued),
      row("/d/over", 5, 9, S::Running),
      row("/d/up", 99, 0, S::Queued, state::TransferKind::Upload)};
  // Only bytes still to come count: 60 for "/d/a", 10 each for the failed, paused and running
  // rows, and 0 for "/d/over", where 5 - 9 must not wrap around. Completed, cancelled and upload
  // rows are left out, and "/dx/f" lies in another folder.
  EXPECT_EQ(transfer::sum_outstanding_download_bytes(rows, "/d"), 90u);
  EXPECT_EQ(transfer::sum_outstanding_download_bytes(rows, "/d/sub"), 10u);

  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::vector<state::PersistedTransfer> huge{row("/d/a", max, 0, S::Queued),
                                                   row("/d/b", 1, 0, S::Queued)};
  // max + 1 would wrap to 0 and make a full disk look roomy, so the sum reports an error.
  EXPECT_EQ(transfer::sum_outstanding_download_bytes(huge, "/d").error(),
            CoreError::invalid_input("outstanding download size overflow"));
}

// The margin is one percent of the need, held between floor and cap. For 1000 bytes one percent is
// 10, so the floor applies. For 100,000,000,000 it is 1,000,000,000, which lies between the two.
// For 1,000,000,000,000 it would be 10,000,000,000, so the cap applies. Near the top of the range
// the sum stops at the maximum and does not wrap.
TEST(FreeSpace, MarginHasAFloorAndACap) {
  const std::uint64_t mib64 = transfer::kFreeSpaceMarginFloor;
  const std::uint64_t gib5 = transfer::kFreeSpaceMarginCap;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const struct {
    std::uint64_t needed;
    std::uint64_t required;
  } cases[] = {
      {1000, 1000 + mib64},
      {100'000'000'000, 101'000'000'000},
      {1'000'000'000'000, 1'000'000'000'000 + gib5},
      {max - 1, max},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.needed);
    // Exactly the required space passes and one byte less fails, which pins the boundary from both
    // sides.
    FixedFreeSpace ops(c.required);
    EXPECT_TRUE(check_free_space("/d", c.needed, ops));
    ops.set_free(c.required - 1);
    EXPECT_EQ(check_free_space("/d", c.needed, ops).error(),
              CoreError::disk_full("download needs " + std::to_string(c.needed) +
                                   " bytes plus working space, but only " +
                                   std::to_string(c.required - 1) + " bytes are available"));
  }
  // Nothing needed: the disk is not read.
  FixedFreeSpace none(0);
  // A read would now fail, so success together with zero reads shows that the early return comes
  // before the disk is asked.
  none.error = EIO;
  EXPECT_TRUE(check_free_space("/d", 0, none));
  EXPECT_EQ(none.reads, 0);
  // The real volume answers.
  TempDir dir;
  EXPECT_TRUE(check_free_space(dir.path(), 1));
}

TEST(UnicodeCase, FullLowerCaseMappingOfAnyScript) {
  EXPECT_EQ(text::unicode_lowercase("ÀÉÎ Ünïcode ΔΑ"), "àéî ünïcode δα");
  // The invalid byte becomes the replacement character U+FFFD and the letter after it is still
  // lowered. The literal is split because "\xffA" would be read as one longer hex escape.
  EXPECT_EQ(text::unicode_lowercase("\xff"
                                    "A"),
            "\xef\xbf\xbd"
            "a");
}

TEST(RandomUuid, VersionFourTexts) {
  // The third group starts with the version digit 4, and the fourth with 8, 9, a or b, which are
  // the hex digits whose top two bits are the variant mark 10.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string id = random_uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // Drawn together, each id still has its own bytes and its version and variant marks.
  for (const std::string& id : random_uuids_v4(64)) {
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // 64 ids drawn singly and 64 drawn together share one set, so a repeat within either group or
  // between them would leave fewer than 128.
  EXPECT_EQ(seen.size(), 128u);
  EXPECT_TRUE(random_uuids_v4(0).empty());
}

}  // namespace
}  // namespace lanternwick::testing
