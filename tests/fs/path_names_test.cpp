/*
 * Two tables check how path strings reduce to names: one asks for the last name, the other for a
 * normal form shared by equal lists of names. Empty names and "." drop out in both, while ".." is
 * never resolved: the first answers none for it, the second keeps it.
 */
#include "core/fs/path_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace lanternwick::fs {
namespace {

TEST(PathNames, LastNameSkipsEmptyAndDotNamesAndRefusesDotDot) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"a/b", "b"},   {"a/b/", "b"}, {"a/b/.", "b"},        {"a/./b", "b"}, {"/b", "b"},
      {"b", "b"},     {"b//", "b"},  {"/x/b/./././/", "b"}, {"a\\b", "a\\b"},
      {"", std::nullopt},     {"/", std::nullopt},   {".", std::nullopt},
      {"//./", std::nullopt}, {"x/..", std::nullopt}, {"x/../.", std::nullopt},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(last_path_name(path), name) << path;
}

TEST(PathNames, IdentityIsSharedExactlyByTheSameNames) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/tmp/Day 1/roll-1/f.dng", "/tmp/Day 1/roll-1/f.dng"},
      {"x", "x"},
      {"x/", "x"},
      {"./x/.", "x"},
      {"/x", "/x"},
      {"//x//y/", "/x/y"},
      {"a/../b", "a/../b"},
      {"/", "/"},
      {"", ""},
      {".", ""},
      {"X", "X"},
  };
  for (const auto& [path, identity] : cases) {
    EXPECT_EQ(path_identity(path), identity) << path;
    // A path is its own identity when both columns match, so "a/../b" must answer true and "x/"
    // false.
    EXPECT_EQ(is_path_identity(path), path == identity) << path;
  }
}

}  // namespace
}  // namespace lanternwick::fs
