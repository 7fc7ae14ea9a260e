// The server origin: its rules, the settings file and start-up's choice between the sources.

#include "app/state/backend_settings.h"

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/app/log_route_fixture.h"
#include "tests/support/fault_file_ops.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace lanternwick::app {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

TEST(NormalizeBackendUrl, AcceptedOrigins) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {" HTTPS://Example.COM:443/ ", "https://example.com"},
      {"\u00a0https://example.com\u3000", "https://example.com"},  // Unicode white space
      {"https://example.com:8443", "https://example.com:8443"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://LOCALHOST:3000/", "http://localhost:3000"},
      {"http://[::1]:9000", "http://[::1]:9000"},
      {"https://b\u00fccher.example", "https://xn--bcher-kva.example"},
  };
  for (const auto& [input, origin] : cases) {
    SCOPED_TRACE(input);
    auto result = normalize_backend_url(input);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, origin);
  }
}

TEST(NormalizeBackendUrl, RefusalsWithTheirTexts) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "Backend URL is required."},
      {" \t\n ", "Backend URL is required."},
      {"example.com", "Backend URL is invalid: relative URL without a base"},
      {"http://example.com", "Backend URL must use HTTPS outside this computer."},
      {"http://127.0.0.2", "Backend URL must use HTTPS outside this computer."},
      {"ftp://example.com", "Unsupported backend URL scheme 'ftp'."},
      {"https://user@example.com", "Backend URL cannot include credentials."},
      {"https://user:secret@example.com", "Backend URL cannot include credentials."},
      {"https://:secret@example.com", "Backend URL cannot include credentials."},
      {"https://example.com/?", "Backend URL must be a root server origin."},
      {"https://example.com/#", "Backend URL must be a root server origin."},
      {"https://example.com/a", "Backend URL must be a root server origin."},
      {"https://example.com/?a=1", "Backend URL must be a root server origin."},
  };
  for (const auto& [input, message] : cases) {
    SCOPED_TRACE(input);
    auto result = normalize_backend_url(input);
    ASSERT_FALSE(result.has_value()) << *result;
    EXPECT_EQ(result.error(), message);
  }
}

class SettingsFile : public ::testing::Test {
 protected:
  fs::path file() const { return dir_ / "backend-settings.json"; }
  void write(std::string_view text) { std::ofstream(file(), std::ios::binary) << text; }
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_.path()), {}));
  }

  lanternwick::testing::TempDir dir_;
};

TEST_F(SettingsFile, SavedBytesAndTheAnsweredOrigin) {
  auto saved = save_backend_settings(dir_.path() / "new" / "data", " https://Example.com/ ");
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(*saved, "https://example.com");
  EXPECT_EQ(read_file(dir_ / "new/data/backend-settings.json"),
            "{\n  \"serverUrl\": \"https://example.com\"\n}");

  // Saved again: replaced whole, no temporary file left beside it.
  ASSERT_TRUE(save_backend_settings(dir_.path(), "http://localhost:8080").has_value());
  ASSERT_TRUE(save_backend_settings(dir_.path(), "https://a.example").has_value());
  EXPECT_EQ(read_file(file()), "{\n  \"serverUrl\": \"https://a.example\"\n}");
  EXPECT_EQ(entries(), 2u);  // the file and the "new" folder
}

TEST_F(SettingsFile, FailuresLeaveTheOldFile) {
  write("{\"serverUrl\": \"https://old.example\"}");
  auto refused = save_backend_settings(dir_.path(), "http://example.com");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Backend URL must use HTTPS outside this computer.");

  lanternwick::testing::FaultFileOps ops;
  ops.fail(lanternwick::testing::FaultFileOps::Op::rename, EIO);
  auto failed = save_backend_settings(dir_.path(), "https://new.example", ops);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Write backend settings failed: Input/output error");
  ops.heal(lanternwick::testing::FaultFileOps::Op::rename);
  ops.fail(lanternwick::testing::FaultFileOps::Op::write, ENOSPC);
  failed = save_backend_settings(dir_.path(), "https://new.example", ops);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Write backend settings failed: No space left on device");

  EXPECT_EQ(read_file(file()), "{\"serverUrl\": \"https://old.example\"}");
  EXPECT_EQ(entries(), 1u);  // the temporary files are gone

  std::ofstream(dir_ / "blocker") << "x";
  auto no_folder = save_backend_settings(dir_ / "blocker", "https://new.example");
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_TRUE(no_folder.error().starts_with("Create backend settings directory failed: "))
      << no_folder.error();
}

// The default needs no override: saving it removes the file, so the next start chooses as a fresh
// install does (an environment origin included) instead of holding on to the default.
TEST_F(SettingsFile, SavingTheDefaultRemovesTheOverride) {
  ASSERT_TRUE(save_backend_settings(dir_.path(), "https://mine.example").has_value());
  auto saved = save_backend_settings(dir_.path(), " https://APP.quarrytide.example/ ");
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(*saved, kDefaultServerOrigin);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(entries(), 0u);
  // Nothing to remove is no failure.
  EXPECT_TRUE(save_backend_settings(dir_.path(), kDefaultServerOrigin).has_value());

  write("{\"serverUrl\": \"https://old.example\"}");
  lanternwick::testing::FaultFileOps ops;
  ops.fail(lanternwick::testing::FaultFileOps::Op::unlink, EACCES);
  auto failed = save_backend_settings(dir_.path(), kDefaultServerOrigin, ops);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Remove backend settings failed: Permission denied");
  EXPECT_EQ(read_file(file()), "{\"serverUrl\": \"https://old.example\"}");
}

TEST_F(SettingsFile, StartUpSourcesInTheirOrder) {
  const std::string env_name(kServerUrlVariable);
  lanternwick::testing::LogCapture log;
  auto resolve = [&](std::map<std::string, std::string, std::less<>> env) {
    return resolve_server_origin(fixed_environment(std::move(env)), dir_.path());
  };

  // Nothing anywhere: the built-in origin.
  EXPECT_EQ(resolve({}), kDefaultServerOrigin);
  // A file (extra members are fine), unless the environment gives a valid origin.
  write("{\"theme\": \"dark\", \"serverUrl\": \"https://File.example/\"}");
  EXPECT_EQ(resolve({}), "https://file.example");
  EXPECT_EQ(resolve({{env_name, " https://env.example "}}), "https://env.example");
  // A blank variable is passed over without a word.
  EXPECT_EQ(resolve({{env_name, "  "}}), "https://file.example");
  EXPECT_TRUE(log.lines().empty());
  // A variable that is not UTF-8 is passed over silently too.
  EXPECT_EQ(resolve({{env_name, "https://\xff.example"}}), "https://file.example");
  EXPECT_TRUE(log.lines().empty());
  // A rejected variable warns, then the file decides.
  EXPECT_EQ(resolve({{env_name, "http://env.example"}}), "https://file.example");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0],
            "vazuzozoze_zada: ignoring invalid backend server URL error=Backend URL must use "
            "HTTPS outside this computer.");

  // A file without serverUrl, not JSON, or not UTF-8 is passed over silently.
  for (std::string_view text : {"{\"other\": 1}", "not json", "{\"serverUrl\": \"\xff\"}"}) {
    write(text);
    EXPECT_EQ(resolve({}), kDefaultServerOrigin);
  }
  EXPECT_EQ(log.lines().size(), 1u);

  // A rejected saved value warns with the file's path.
  write("{\"serverUrl\": \"https://example.com/path\"}");
  EXPECT_EQ(resolve({}), kDefaultServerOrigin);
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[1],
            "vazuzozoze_zada: ignoring invalid persisted backend URL path=" + file().string() +
                " error=Backend URL must be a root server origin.");
}

TEST(DefaultOrigin, IsAnHttpsRootOriginThatNormalisesToItself) {
  EXPECT_EQ(normalize_backend_url(kDefaultServerOrigin), std::string(kDefaultServerOrigin));
  EXPECT_TRUE(kDefaultServerOrigin.starts_with("https://"));
}

}  // namespace
}  // namespace lanternwick::app
