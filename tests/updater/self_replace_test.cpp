// The real runner's replace step, on a temporary program (the exec is not run here).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/updater/self_replace_runner.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/minisign_tool.h"

namespace lanternwick::updater {
namespace {

using lanternwick::testing::TempDir;

// The span is a view of the string and copies nothing, so the string must outlive it. A temporary,
// as in bytes_of("x"), lasts until the end of the full call expression.
std::span<const std::byte> bytes_of(const std::string& text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

TEST(SelfReplaceTest, ReplacesTheProgramWholeAndKeepsItsMode) {
  TempDir dir;
  const auto program = dir / "lanternwick";
  std::ofstream(program) << "old program";
  // A freshly created file would hardly get 0751 by default, so finding it afterwards shows that
  // the mode was carried over.
  ASSERT_EQ(::chmod(program.c_str(), 0751), 0);
  // The explicit length keeps the bytes after the embedded NUL, which a plain C string would drop.
  // The literal is split because E is a hex digit and would otherwise join the \x7f escape.
  const std::string fresh = std::string(
      "\x7f"
      "ELF new program\0with nul",
      24);

  ASSERT_TRUE(replace_executable(program, bytes_of(fresh)).has_value());
  EXPECT_EQ(testing::read_text(program), fresh);
  struct stat info {};
  ASSERT_EQ(::stat(program.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0751u);
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(SelfReplaceTest, LeavesEverythingAsItWasWhenItCannotReplace) {
  TempDir dir;
  const auto missing = dir / "absent";
  auto result = replace_executable(missing, bytes_of("x"));
  ASSERT_FALSE(result.has_value());
  // rfind with position 0 tests for a prefix, so the wording after the path stays open.
  EXPECT_EQ(result.error().rfind("could not inspect " + missing.string(), 0), 0u) << result.error();

  std::filesystem::create_directory(dir / "folder");
  EXPECT_FALSE(replace_executable(dir / "folder", bytes_of("x")).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
  // The one entry is the folder made above: neither the absent program nor a temporary file has
  // appeared.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace lanternwick::updater
