/*
 * Creates a uniquely named folder for a test and deletes its whole tree on destruction; a separate
 * function finds the shared test data folder.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace lanternwick::testing {

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "lanternwick-test-XXXXXX").string();
  // mkdtemp overwrites the six X characters in place, so the string holds the real path only after
  // this call.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overloads report failures without throwing, which a destructor must not do.
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable so removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path shared_testdata_dir() {
  std::filesystem::path base;
  if (const char* env = std::getenv("LANTERNWICK_SHARED_DIR"))
    base = env;
  else
    base = "../shared";
  std::error_code ec;
  auto dir = base / "testdata";
  // A failed lookup counts as absent, too.
  if (std::filesystem::is_directory(dir, ec)) return dir;
  return {};
}

}  // namespace lanternwick::testing
