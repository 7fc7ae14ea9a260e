#pragma once
// TempDir: a fresh folder under the system temporary folder, removed with everything in it when the
// object goes away. Each instance gets its own folder, so tests may run in parallel.

#include <filesystem>
#include <string>

namespace lanternwick::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The shared folder beside the checkout that holds public conformance data, or an empty path when
// it is absent (tests then skip themselves).
std::filesystem::path shared_testdata_dir();

}  // namespace lanternwick::testing
