// The expansion of an upload selection over a real temporary tree, and the destination check.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/commands/groups/upload_commands.h"
#include "app/commands/groups/upload_selection.h"
#include "tests/support/temp_dir.h"

namespace lanternwick::commands {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Exercises the step that turns selected paths and an optional destination into a flat list of
// files with their room folders. The tests build a real tree, expand a selection and compare the
// entries, mostly sorted because a folder walk has no fixed order. Two kinds of failure are kept
// apart: an error that rejects the whole selection, and a refusal attached to one entry while the
// others go on. The destination check, the name rules and the stoppable scan around the expansion
// are tested on their own.
void write(const fs::path& path, std::string_view bytes = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Entries as (path, folder) texts, sorted: the walk's order is the file system's.
std::vector<std::pair<std::string, std::string>> sorted(
    const std::vector<UploadSelectionEntry>& entries) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : entries) out.emplace_back(e.path, e.folder_path.value_or("<none>"));
  std::sort(out.begin(), out.end());
  return out;
}

// Gives "<ok>" on success, so a selection that should have failed shows up as a plain text
// mismatch.
std::string error_of(std::vector<std::string> paths, std::optional<std::string> folder = {}) {
  auto result = expand_upload_selection(std::move(paths), std::move(folder));
  return result ? "<ok>" : result.error();
}

TEST(UploadDestinationTest, NormalisesOrRefuses) {
  struct Case {
    std::optional<std::string> in;
    std::optional<std::string> out;
  };
  // The text is trimmed, "\" becomes "/", and empty segments are dropped, so " Client\Shoots/ "
  // becomes Client/Shoots. If no segment is left, the result is no destination at all, not an
  // empty text. Three dots are an ordinary name.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"  ", std::nullopt},
      {"/", std::nullopt},
      {"\\//\\", std::nullopt},
      {" Client\\Shoots/ ", "Client/Shoots"},
      {"\u3000/a b//c\\\\d/\u00a0", "a b/c/d"},
      {"a/ . /b", "a/ . /b"},  // segments are not trimmed one by one
      {"...", "..."},
  };
  for (const Case& c : cases) {
    auto got = validate_upload_destination(c.in);
    ASSERT_TRUE(got) << c.in.value_or("<none>");
    EXPECT_EQ(*got, c.out) << c.in.value_or("<none>");
    // The result may pass through the check again, so a second pass must change nothing.
    auto again = validate_upload_destination(*got);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *got) << "idempotent";
  }
  // Only a segment that is exactly "." or ".." is refused. The check works on the converted
  // separators, or "a\.." would slip through as a single name.
  for (const char* bad : {"a/../b", "./a", "a\\..", "a/.", ".."}) {
    auto got = validate_upload_destination(std::string(bad));
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error(), kUnsafeDestinationText) << bad;
  }
}

TEST(UploadNameRulesTest, ExactNamesAndDotFolders) {
  // Names on the list apply to files and folders alike. Both spellings .DS_Store and .ds_store are
  // covered, but case is not ignored in general, as THUMBS.DB below shows.
  for (const char* name : {"._b.cr3", ".DS_Store", ".ds_store", "Thumbs.db", "desktop.ini",
                           "__MACOSX", ".directory", ".com.apple.timemachine.donotpresent"}) {
    EXPECT_TRUE(is_ignored_upload_name(name)) << name;
    EXPECT_TRUE(is_ignored_upload_folder(name)) << name;
  }
  // Ordinary dot files are kept, "._" counts only at the very start, and a listed name has to
  // match as a whole.
  for (const char* name : {".gitignore", ".env", "THUMBS.DB", "_._x", "a.DS_Store"}) {
    EXPECT_FALSE(is_ignored_upload_name(name)) << name;
  }
  // Folders follow a wider rule than files: a leading dot is enough to skip them, while a file
  // such as .env is kept.
  EXPECT_TRUE(is_ignored_upload_folder(".cache"));
  EXPECT_FALSE(is_ignored_upload_folder("cache"));
}

class UploadExpansionTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path(); }
  // Joins without normalising, so spellings such as "x/./" reach the expansion as written.
  std::string at(const std::string& relative) const { return (dir_.path() / relative).native(); }
  TempDir dir_;
};

TEST_F(UploadExpansionTest, ThePartsExample) {
  write(root() / "Day 1" / "a.jpg");
  write(root() / "Day 1" / "raw" / "b.cr3");
  write(root() / "Day 1" / "notes" / ".gitignore");
  write(root() / "Day 1" / "._b.cr3");
  write(root() / "Day 1" / ".cache" / "c.bin");
  write(root() / "list.csv");
  // Day 1 adds its own name to the destination, while list.csv goes into the destination itself.
  // The .cache folder is skipped with everything in it, but the file .gitignore is kept.
  auto got = expand_upload_selection({at("Day 1"), at("list.csv")}, " Client\\Shoots/ ");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(sorted(*got), (std::vector<std::pair<std::string, std::string>>{
                              {at("Day 1/a.jpg"), "Client/Shoots/Day 1"},
                              {at("Day 1/notes/.gitignore"), "Client/Shoots/Day 1/notes"},
                              {at("Day 1/raw/b.cr3"), "Client/Shoots/Day 1/raw"},
                              {at("list.csv"), "Client/Shoots"}}));
  EXPECT_EQ(got->back().path, at("list.csv")) << "selected paths keep their order";

  // A file selected directly without a destination has no folder, not an empty one.
  got = expand_upload_selection({at("list.csv")}, std::nullopt);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->front().folder_path, std::nullopt);
}

TEST_F(UploadExpansionTest, DeepFilesGetTheirHierarchyParentsFirst) {
  write(root() / "Day 1" / "a" / "b" / "deep.mov");
  write(root() / "Day 1" / "top.mov");
  auto got = expand_upload_selection({at("Day 1")}, std::nullopt);
  ASSERT_TRUE(got);
  // Without a destination, the room folder starts at the selected folder's own name; nothing above
  // it shows.
  EXPECT_EQ(sorted(*got),
            (std::vector<std::pair<std::string, std::string>>{
                {at("Day 1/a/b/deep.mov"), "Day 1/a/b"}, {at("Day 1/top.mov"), "Day 1"}}));
}

TEST_F(UploadExpansionTest, LinksAreNeitherFollowedNorUploaded) {
  write(root() / "real" / "inside.txt");
  write(root() / "x" / "own.txt");
  fs::create_directory_symlink(root() / "real", root() / "linked");
  fs::create_directory_symlink(root() / "real", root() / "x" / "link-to-real");
  fs::create_symlink(root() / "real" / "inside.txt", root() / "x" / "file-link");

  EXPECT_EQ(error_of({at("linked")}),
            "No uploadable files were found in the selected files or folders.");
  // With a trailing "/" or "/." the system resolves the link to its folder, so the expansion has
  // to look at the link itself and not at the path as written.
  EXPECT_EQ(error_of({at("linked") + "/", at("linked") + "/."}),
            "No uploadable files were found in the selected files or folders.")
      << "a trailing separator does not reach through the link";
  // Next to something uploadable, links are skipped silently; they cause an error only when
  // nothing else is left.
  auto got = expand_upload_selection({at("x"), at("linked")}, std::nullopt);
  ASSERT_TRUE(got);
  EXPECT_EQ(sorted(*got),
            (std::vector<std::pair<std::string, std::string>>{{at("x/own.txt"), "x"}}));
}

TEST_F(UploadExpansionTest, OnePathWrittenTwoWaysGivesEachFileOnce) {
  write(root() / "x" / "a.txt");
  write(root() / "x" / "sub" / "b.txt");
  // b.txt is selected first on its own and so gets the folder "dest". The later walk of x meets it
  // again and must not change that to "dest/x/sub". The "./" spellings have to be recognised as
  // the same paths.
  auto got = expand_upload_selection({at("x/sub/b.txt"), at("x"), at("x/./"), at("x/sub/./b.txt")},
                                     "dest");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(sorted(*got), (std::vector<std::pair<std::string, std::string>>{
                              {at("x/a.txt"), "dest/x"}, {at("x/sub/b.txt"), "dest"}}))
      << "the first occurrence keeps its folder";
  // A folder picked with a "/" at its end: its files' paths gain no second "/".
  got = expand_upload_selection({at("x") + "/"}, std::nullopt);
  ASSERT_TRUE(got) << got.error();
  std::set<std::string> paths;
  for (const auto& entry : *got) paths.insert(entry.path);
  EXPECT_EQ(paths, (std::set<std::string>{at("x/a.txt"), at("x/sub/b.txt")}));

  // Letter case counts, and "\" is an ordinary character of a Linux name.
  write(root() / "X" / "a.txt");
  write(root() / "y\\z.txt");
  // These are three different files; folding case or turning "\" into "/" in the local path would
  // merge or lose some of them.
  got = expand_upload_selection({at("x/a.txt"), at("X/a.txt"), at("y\\z.txt")}, std::nullopt);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 3u);
  EXPECT_EQ(fs::path(got->back().path).filename(), "y\\z.txt");
}

TEST_F(UploadExpansionTest, SkipsAndNothingLeft) {
  write(root() / "clutter" / ".DS_Store");
  write(root() / "clutter" / ".hidden" / "x.bin");
  fs::create_directory(root() / "empty");
  write(root() / ".git" / "config");
  write(root() / "__MACOSX" / "f");
  write(root() / "._selected");
  // The ignore rules apply to selected paths as well as to walked ones. An empty folder is no
  // error in itself; the error comes from having no file at all.
  EXPECT_EQ(error_of({at("clutter"), at("empty"), at(".git"), at("__MACOSX"), at("._selected")}),
            "No uploadable files were found in the selected files or folders.");
  write(root() / ".env");
  auto got = expand_upload_selection({at("empty"), at(".env")}, std::nullopt);
  ASSERT_TRUE(got);
  // .env alone is left; the empty folder beside it adds no entry.
  EXPECT_EQ(got->size(), 1u);
}

TEST_F(UploadExpansionTest, ErrorTexts) {
  write(root() / "plain.txt");
  EXPECT_EQ(error_of({at("nope")}),
            "Read dropped path '" + at("nope") + "' failed: No such file or directory");
  // Unreadable without chmod (tests run as root): a path through a regular file.
  EXPECT_EQ(error_of({at("plain.txt/inner")}),
            "Read dropped path '" + at("plain.txt/inner") + "' failed: Not a directory");
  // A selected folder needs a name of its own to become a room folder; "/" and a path ending in
  // ".." have none.
  EXPECT_EQ(error_of({"/"}), "Upload folder '/' has no valid name.");
  EXPECT_EQ(error_of({root().native() + "/.."}),
            "Upload folder '" + root().native() + "/..' has no valid name.");
  EXPECT_EQ(error_of({at("plain.txt")}, "a/../b"), kUnsafeDestinationText);
  // "/./" comes down to the single segment ".", which is unsafe. The missing path would fail too,
  // so the text shows which check runs first.
  EXPECT_EQ(error_of({at("nope")}, "/./"), kUnsafeDestinationText)
      << "the destination fails before any path is read";
}

// Entries as (path, refusal) texts, in their order; "<queued>" for one without a refusal.
std::vector<std::pair<std::string, std::string>> refusals(
    const std::vector<UploadSelectionEntry>& entries) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : entries) out.emplace_back(e.path, e.refusal.value_or("<queued>"));
  return out;
}

TEST_F(UploadExpansionTest, ANameThatIsNotUnicodeRefusesOnlyWhatItNames) {
  // Neither byte can occur in UTF-8, so every name built with this is a legal Linux name but not
  // Unicode.
  const std::string bad = "\xff\xfe";
  const std::string shown = "\xEF\xBF\xBD\xEF\xBF\xBD";  // how the page gets it back
  const std::string not_unicode = "Folder names must be valid Unicode to upload them.";
  write(root() / "a" / (bad + ".bin"));
  write(root() / "a" / "ok.bin");
  write(root() / "b" / bad / "ok.bin");
  write(root() / "b" / ("." + bad) / "ok.bin");  // walked, not pruned: the name is not Unicode
  write(root() / "b" / "fine.bin");
  write(root() / ("c" + bad) / "ok.bin");
  write(root() / ("d" + bad));
  write(root() / "e" / ("f" + bad) / "g.bin");
  write(root() / "plain.bin");

  // The walk, and selected paths with their own bytes.
  auto got = expand_upload_selection({at("a"), at("b"), at("c" + bad), at("d" + bad)}, "dest");
  ASSERT_TRUE(got) << got.error();
  auto listed = refusals(*got);
  std::sort(listed.begin(), listed.end());
  std::vector<std::pair<std::string, std::string>> expected{
      {at("a/" + bad + ".bin"),
       "Upload path '" + at("a/") + shown + ".bin' contains a filename that is not valid Unicode."},
      {at("a/ok.bin"), "<queued>"},
      {at("b/." + bad + "/ok.bin"), not_unicode},
      {at("b/" + bad + "/ok.bin"), not_unicode},
      {at("b/fine.bin"), "<queued>"},
      {at("c" + bad), "Upload folder '" + at("c") + shown + "' has no valid name."},
      {at("d" + bad),
       "Upload path '" + at("d") + shown + "' contains a filename that is not valid Unicode."}};
  // Sorted by the same rule as the result, so the order written above does not matter.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
  for (const auto& entry : *got) {
    if (entry.refusal) {
      // A refused entry never carries a destination, although "dest" was given.
      EXPECT_EQ(entry.folder_path, std::nullopt);
    }
  }

  // The same paths as the pickers and the drop hand them over: lossy text, which names nothing.
  got = expand_upload_selection(
      {at("d") + shown, at("c") + shown, at("e/f") + shown + "/g.bin", at("plain.bin")},
      std::nullopt);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(refusals(*got),
            (std::vector<std::pair<std::string, std::string>>{
                {at("d") + shown, "Upload path '" + at("d") + shown +
                                      "' contains a filename that is not valid Unicode."},
                {at("c") + shown, "Upload folder '" + at("c") + shown + "' has no valid name."},
                {at("e/f") + shown + "/g.bin", not_unicode},
                {at("plain.bin"), "<queued>"}}));
  // Lossy text that stands for nothing, and a name that really holds U+FFFD.
  EXPECT_EQ(error_of({at("x") + shown}),
            "Read dropped path '" + at("x") + shown + "' failed: No such file or directory");
  // U+FFFD is itself valid Unicode, so a file truly named that way is queued like any other.
  write(root() / ("real" + shown));
  got = expand_upload_selection({at("real") + shown}, std::nullopt);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(refusals(*got),
            (std::vector<std::pair<std::string, std::string>>{{at("real") + shown, "<queued>"}}));
}

TEST_F(UploadExpansionTest, WalkedFolderNamesAreRoomSegmentsLikeTheDestination) {
  // A "\" in a local folder name is a separator once the name reaches the room.
  write(root() / "Day\\1" / "a\\\\b" / "f.bin");
  // A folder named just "\" leaves no segment at all, so g.bin lands directly in dest/Day/1.
  write(root() / "Day\\1" / "\\" / "g.bin");
  auto got = expand_upload_selection({at("Day\\1")}, "dest");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(sorted(*got), (std::vector<std::pair<std::string, std::string>>{
                              {at("Day\\1/\\/g.bin"), "dest/Day/1"},
                              {at("Day\\1/a\\\\b/f.bin"), "dest/Day/1/a/b"}}));

  // A name that reads as "." or ".." in the room refuses the files below it, wherever it is.
  struct Case {
    std::string selected;
    std::string file;
  };
  for (const Case& c : std::vector<Case>{{"x\\..\\y", "x\\..\\y/f.bin"},
                                         {"ok", "ok/sub\\..\\up/f.bin"},
                                         {"ok2", "ok2/a/b\\./f.bin"},
                                         {"tail\\..", "tail\\../f.bin"}}) {
    write(root() / c.file);
    EXPECT_EQ(error_of({at(c.selected)}), kUnsafeHierarchyText) << c.file;
  }
  // An unsafe folder with no file below it contributes nothing and refuses nothing.
  fs::create_directories(root() / "quiet" / "e\\..\\f");
  write(root() / "quiet" / "kept.bin");
  got = expand_upload_selection({at("quiet")}, std::nullopt);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->size(), 1u);
}

TEST_F(UploadExpansionTest, OtherFilesAreEnteredForTheCommandToJudge) {
  write(root() / "s" / "empty");
  ASSERT_EQ(::mkfifo((root() / "s" / "pipe").c_str(), 0600), 0);
  // The pipe is reached twice, by the walk of s and by its own path, but is listed once.
  auto got = expand_upload_selection({at("s"), at("s/pipe")}, std::nullopt);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 2u) << "a FIFO and an empty file are listed; the command refuses them";
}

TEST_F(UploadExpansionTest, TenThousandDistinctFilesAndNotOneMore) {
  for (int i = 0; i < 10000; ++i) write(root() / "many" / ("f" + std::to_string(i)), "");
  write(root() / "extra.bin");
  // With the two repeats the selection reaches 10,002 files, of which 10,000 are distinct. The
  // limit has to count after repeats are removed.
  std::vector<std::string> with_duplicates{at("many/f1"), at("many/f2"), at("many")};
  auto got = expand_upload_selection(with_duplicates, std::nullopt);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->size(), 10000u);
  // One more distinct file makes 10,001, and the whole selection is refused instead of being cut
  // short.
  with_duplicates.push_back(at("extra.bin"));
  EXPECT_EQ(error_of(with_duplicates), kUploadBatchLimitText);
}

TEST_F(UploadExpansionTest, AVeryDeepTreeIsWalkedWhole) {
  fs::path deep = root() / "top";
  // 200 nested folders, so depth alone must not end the walk or drop files.
  for (int i = 0; i < 200; ++i) deep /= "d";
  write(deep / "bottom.bin");
  write(root() / "top" / "d" / "side.bin");
  auto got = expand_upload_selection({at("top")}, std::nullopt);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->size(), 2u);
  std::string folder = "top";
  for (int i = 0; i < 200; ++i) folder += "/d";
  // The deep file sorts first, because "top/d/d" comes before "top/d/side.bin". Its folder must
  // hold all 200 levels.
  EXPECT_EQ(sorted(*got).front().second, folder);
}

TEST_F(UploadExpansionTest, AStoppedOrFailingScanIsTheScanTasksFailure) {
  write(root() / "f.bin");
  std::stop_source stop;
  // The stop is requested before the scan starts, which makes the result independent of timing.
  stop.request_stop();
  auto got = scan_upload_selection({at("f.bin")}, std::nullopt, stop.get_token());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Upload folder scan failed: the upload folder scan was stopped");
  got = scan_upload_selection({at("nope")}, std::nullopt);
  ASSERT_FALSE(got);
  // Only the scan's own failure gets the "Upload folder scan failed" prefix; an error from the
  // expansion passes through unchanged.
  EXPECT_TRUE(got.error().starts_with("Read dropped path")) << "an expansion error is its own";
}

}  // namespace
}  // namespace lanternwick::commands
