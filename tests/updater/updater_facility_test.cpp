// The updater against a loopback update server: manifests, endpoint fall-through, and packages
// signed by the real minisign, verified before anything is installed.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/updater/update_manifest.h"
#include "app/updater/updater_facility.h"
#include "tests/support/fake_service.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/minisign_tool.h"

namespace lanternwick::updater {
namespace {

using lanternwick::testing::FakeReply;
using lanternwick::testing::FakeRequest;
using lanternwick::testing::FakeService;
using lanternwick::testing::TempDir;
using testing::base64;
using testing::minisign_available;
using testing::MinisignTool;

// Takes the place of the real installer: it keeps what it is handed and changes nothing on the
// system. An empty installs list after a refusal therefore shows that the updater stopped before
// the install step.
class RecordingRunner final : public InstallerRunner {
 public:
  host::FacilityResult<void> install(std::span<const std::byte> package) override {
    std::lock_guard lock(mutex_);
    // The span is only a view, so the bytes are copied for the test to compare after the call. The
    // length is passed along, which keeps any zero bytes.
    installs.emplace_back(reinterpret_cast<const char*>(package.data()), package.size());
    return {};
  }
  std::vector<std::string> installs;

 private:
  std::mutex mutex_;
};

// Builds the JSON by joining text, without escaping, so the values must hold no quotes or
// backslashes. `extra` lands between the version and the platforms and must end with a comma when
// it is not empty. The Windows entry has a different URL and signature, so picking the wrong
// platform shows up in the result.
std::string manifest(std::string_view version, std::string_view package_url,
                     std::string_view signature, std::string_view extra = "") {
  return std::string(R"({"version":")") + std::string(version) + R"(",)" + std::string(extra) +
         R"("platforms":{"windows-x86_64":{"url":"https://x/y","signature":"z"},)" +
         R"("linux-x86_64":{"url":")" + std::string(package_url) + R"(","signature":")" +
         std::string(signature) + R"("}}})";
}

// A typical test signs a package with keys_, calls publish to serve it with its manifest, obtains
// the update through checked_update, and hands that to a new updater from make. The updaters share
// runner_ and data_dir_, where the test then looks for installs and for leftovers.
class UpdaterFacilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The key pair is made when the fixture is constructed, so its result is known here. A skip in
    // SetUp also keeps the test body from running.
    if (!minisign_available() || !keys_.ok()) GTEST_SKIP() << "minisign is not installed";
    ASSERT_TRUE(server_.running());
    // The handler reads package_ when the request arrives, so a test can change the package after
    // this route is set.
    server_.route("GET", "/pkg", [this](const FakeRequest&) {
      // While the package is sent, the staged file exists: look at its folder and mode.
      std::lock_guard lock(mutex_);
      // Clearing first leaves the modes of the latest download alone, also in tests that download
      // several times.
      staged_modes_.clear();
      const auto folder = data_dir_.path() / "updates";
      struct stat info {};
      // The folder's mode goes in before those of its entries; the expected list in the install
      // test relies on this order.
      if (::stat(folder.c_str(), &info) == 0) staged_modes_.push_back(info.st_mode & 0777);
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (::stat(entry.path().c_str(), &info) == 0) staged_modes_.push_back(info.st_mode & 0777);
      }
      FakeReply reply = FakeReply::text(200, package_);
      reply.content_type = "application/octet-stream";
      return reply;
    });
  }

  std::unique_ptr<UpdaterFacility> make(std::string_view key) {
    auto http = api::HttpClient::create();
    EXPECT_TRUE(http.has_value());
    // The running version is fixed at 0.1.7, so the versions in the tests rank the same way
    // whatever the build's own version is.
    auto facility = UpdaterFacility::create(UpdaterSetup{.http = std::move(*http),
                                                         .data_dir = data_dir_.path(),
                                                         .runner = runner_,
                                                         .public_key = key,
                                                         .current_version = "0.1.7"});
    EXPECT_TRUE(facility.has_value()) << facility.error();
    return std::move(*facility);
  }
  std::unique_ptr<UpdaterFacility> make() { return make(public_key_); }

  void serve_manifest(std::string body, std::string_view path = "/desktop/updater.json") {
    // The body is moved into the handler, which then owns it for later requests. Tests set the
    // same path repeatedly and count on the newest body being served.
    server_.route("GET", path, [body = std::move(body)](const FakeRequest&) {
      return FakeReply::json(200, body);
    });
  }

  // Serves `package` at /pkg with the signature `minisig` (the .minisig text) in a manifest
  // announcing `version`.
  void publish(std::string package, const std::string& minisig,
               std::string_view version = "0.1.8") {
    package_ = std::move(package);
    // The manifest carries the Base64 of the whole .minisig text, not just of its signature line,
    // while /pkg sends the package bytes as they are.
    serve_manifest(manifest(version, server_.url("/pkg"), base64(minisig)));
  }

  // Goes through a real check instead of building the update by hand, so the install tests also
  // cover the way from manifest to update. It uses the fixture's own key, which does not matter
  // for the check because signatures are not verified there.
  host::AvailableUpdate checked_update() {
    auto update = make()->check({server_.url("/desktop/updater.json")}, {});
    EXPECT_TRUE(update.has_value()) << update.error();
    EXPECT_TRUE(update.has_value() && update->has_value());
    // Two layers are unwrapped: a failed check becomes "no update", and "no update" becomes an
    // empty one. The expectations above have already recorded the failure by then.
    return update.value_or(std::nullopt).value_or(host::AvailableUpdate{});
  }

  // A missing folder counts as empty, because an update may be refused before staging creates it.
  bool staging_is_empty() const {
    const auto folder = data_dir_.path() / "updates";
    return !std::filesystem::exists(folder) || std::filesystem::is_empty(folder);
  }

  MinisignTool keys_;
  // Members are initialised in the order they are declared, so keys_ must stay above this line.
  std::string public_key_ = keys_.ok() ? keys_.public_key_base64() : "";
  FakeService server_;
  TempDir data_dir_;
  // Shared between the fixture and the updaters, so the recorded installs can still be read after
  // an updater is gone.
  std::shared_ptr<RecordingRunner> runner_ = std::make_shared<RecordingRunner>();
  std::string package_ = "#!/bin/sh\necho new lanternwick\n";
  std::mutex mutex_;
  std::vector<unsigned> staged_modes_;  // guarded by mutex_
};

TEST_F(UpdaterFacilityTest, ReportsANewerVersionAndNothingForTheSameOne) {
  serve_manifest(manifest("0.1.7", "https://h/p", "s"));
  auto same = make()->check({server_.url("/desktop/updater.json")}, {});
  ASSERT_TRUE(same.has_value()) << same.error();
  // "No newer version" is a successful result holding nothing, distinct from a failed check.
  EXPECT_FALSE(same->has_value());

  serve_manifest(manifest("0.2.0-beta", "https://h/p", "s",
                          R"("notes":"Faster uploads","pub_date":"2025-03-01T09:05:00+05:30",)"));
  auto newer = make()->check({server_.url("/desktop/updater.json")}, {});
  ASSERT_TRUE(newer.has_value() && newer->has_value());
  EXPECT_EQ((*newer)->version, "0.2.0-beta");
  EXPECT_EQ((*newer)->notes, "Faster uploads");
  // The date comes back with its +05:30 offset as written, not converted to UTC.
  EXPECT_EQ((*newer)->pub_date, "2025-03-01T09:05:00+05:30");
  EXPECT_EQ((*newer)->package_url, "https://h/p");
  // The placeholder "s" comes back untouched: a check passes the signature on, and it is judged at
  // download.
  EXPECT_EQ((*newer)->package_signature, "s");

  // Notes and date absent (or null), one package for all platforms.
  serve_manifest(R"({"version":"0.1.8","notes":null,"url":"https://h/all","signature":"t"})");
  auto plain = make()->check({server_.url("/desktop/updater.json")}, {});
  ASSERT_TRUE(plain.has_value() && plain->has_value());
  EXPECT_EQ((*plain)->notes, std::nullopt);
  EXPECT_EQ((*plain)->pub_date, std::nullopt);
  // Without a platforms object, the url and signature at the top level are used.
  EXPECT_EQ((*plain)->package_url, "https://h/all");
}

TEST_F(UpdaterFacilityTest, UnusableEndpointsFallThroughToTheNext) {
  serve_manifest(manifest("0.1.9", "https://h/p", "s"), "/good.json");
  server_.route("GET", "/missing.json", [](const FakeRequest&) { return FakeReply::empty(404); });
  // The version appears twice; the manifest is refused as a whole instead of either value being
  // picked.
  serve_manifest(R"({"version":"0.1.9","version":"0.2.0","url":"u","signature":"s"})",
                 "/duplicate.json");
  serve_manifest(manifest("v0.1.9", "https://h/p", "s"), "/bad-version.json");
  // Valid in form, but with no entry for linux-x86_64 and no url at the top level to fall back on.
  serve_manifest(
      R"({"version":"0.1.9","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})",
      "/no-linux.json");
  serve_manifest(R"({"version":"0.1.9","pub_date":"yesterday","url":"u","signature":"s"})",
                 "/bad-date.json");
  // Spaces after the closing brace are still valid JSON, so size alone is what makes these
  // manifests unusable. With kMaxManifestBytes + 1 spaces the body is over the limit whatever the
  // manifest's own length.
  const std::string big(kMaxManifestBytes + 1, ' ');
  serve_manifest(manifest("0.1.9", "https://h/p", "s") + big, "/big.json");
  server_.route("GET", "/big-chunked.json", [&](const FakeRequest&) {
    FakeReply reply = FakeReply::json(200, manifest("0.1.9", "https://h/p", "s") + big);
    // A chunked reply announces no total length, so the limit has to hold while the body is being
    // read, not just against a Content-Length header.
    reply.chunked = true;
    return reply;
  });

  // The first entry refuses the connection and the last is plain http to another computer; the
  // others answer from the fake server.
  const std::vector<std::string> unusable = {FakeService::refused_url("/updater.json"),
                                             server_.url("/missing.json"),
                                             server_.url("/duplicate.json"),
                                             server_.url("/bad-version.json"),
                                             server_.url("/no-linux.json"),
                                             server_.url("/bad-date.json"),
                                             server_.url("/big.json"),
                                             server_.url("/big-chunked.json"),
                                             "http://198.51.100.7/updater.json"};
  for (const std::string& first : unusable) {
    // With the good endpoint second, the bad one must be passed over without failing the check.
    auto update = make()->check({first, server_.url("/good.json")}, {});
    ASSERT_TRUE(update.has_value()) << first << ": " << update.error();
    ASSERT_TRUE(update->has_value()) << first;
    EXPECT_EQ((*update)->version, "0.1.9") << first;

    // Alone, the same endpoint must fail the check. This proves that it really is unusable, and
    // that the caller gets the same general text whatever the cause.
    auto alone = make()->check({first}, {});
    ASSERT_FALSE(alone.has_value()) << first;
    EXPECT_EQ(alone.error(), kNoValidManifestText);
  }
}

TEST_F(UpdaterFacilityTest, InstallsExactlyTheSignedBytesInBothSignatureForms) {
  for (const bool legacy : {false, true}) {
    runner_->installs.clear();
    // The two rounds use different bytes, so a package left from the first cannot pass for the
    // second.
    const std::string package = package_ + (legacy ? "legacy\n" : "prehashed\n");
    const auto minisig = keys_.sign(package, legacy);
    ASSERT_TRUE(minisig);
    publish(package, *minisig);

    auto installed = make()->download_and_install(checked_update(), {});
    ASSERT_TRUE(installed.has_value()) << installed.error();
    // Comparing the whole list checks both that the bytes are unchanged and that there was exactly
    // one install.
    EXPECT_EQ(runner_->installs, std::vector<std::string>{package});
    EXPECT_TRUE(staging_is_empty());
    // The /pkg handler fills staged_modes_ under this same lock.
    std::lock_guard lock(mutex_);
    // Folder 0700, then one file 0600: the staged file exists with private access while the
    // package is still being sent, and no other file lies beside it.
    EXPECT_EQ(staged_modes_, (std::vector<unsigned>{0700, 0600}));
  }
}

TEST_F(UpdaterFacilityTest, RefusesPackagesWhoseSignatureDoesNotHold) {
  // A second key pair in its own temporary folder gives a signature that is genuine but made with
  // a key the updater was not given.
  MinisignTool other_keys;
  ASSERT_TRUE(other_keys.ok());
  const auto good = keys_.sign(package_);
  const auto legacy = keys_.sign(package_, true);
  const auto foreign = other_keys.sign(package_);
  ASSERT_TRUE(good && legacy && foreign);
  std::string changed_comment = *good;
  const auto at = changed_comment.find("lanternwick 0.1.8");
  ASSERT_NE(at, std::string::npos);
  // The replaced text is 17 characters long: 11 for the name, one space, 5 for the version. The
  // signature lines stay as they were, so the package itself still matches and only the signature
  // over the trusted comment breaks.
  changed_comment.replace(at, 17, "lanternwick 9.9.9");

  struct Case {
    std::string name;
    std::string served;
    std::string minisig;
    std::string error;
  };
  // The exact error tells which step refused the package, so a case cannot pass by failing for
  // some other reason. Tampering is tried in both forms because the legacy one signs the file
  // itself and the prehashed one signs its hash.
  const Case cases[] = {
      {"tampered", package_ + "rm -rf ~\n", *good,
       "the update signature does not match the downloaded package"},
      {"tampered legacy", package_ + "x", *legacy,
       "the update signature does not match the downloaded package"},
      {"another key", package_, *foreign, "the update was signed with another key"},
      {"changed trusted comment", package_, changed_comment,
       "the update signature's trusted comment does not verify"},
      {"not a signature", package_, "hello", "the update signature is not a minisign signature"},
  };
  for (const Case& c : cases) {
    runner_->installs.clear();
    publish(c.served, c.minisig);
    auto installed = make()->download_and_install(checked_update(), {});
    ASSERT_FALSE(installed.has_value()) << c.name;
    EXPECT_EQ(installed.error(), c.error) << c.name;
    EXPECT_TRUE(runner_->installs.empty()) << c.name;
    EXPECT_TRUE(staging_is_empty()) << c.name;
  }

  // The foreign signature is sound: under its own key the package installs.
  publish(package_, *foreign);
  // The temporary key string lives until the end of this full expression, which covers the whole
  // download and install.
  EXPECT_TRUE(make(other_keys.public_key_base64())->download_and_install(checked_update(), {}));
}

// The manifest is not signed: only the verified trusted comment says which release a package is.
TEST_F(UpdaterFacilityTest, RefusesAPackageSignedForAnotherRelease) {
  struct Case {
    std::string name;
    std::string manifest_version;
    std::string comment;
    std::string error;
  };
  // The signatures in these cases are genuine, and the announced versions rank above 0.1.7, so the
  // check offers them. What fails is the trusted comment, which must equal "lanternwick " plus the
  // announced version as text. Rank is not enough: 0.1.8 and 0.1.8+42 rank equal, yet one does not
  // stand for the other.
  const Case cases[] = {
      {"older release under a newer manifest", "9.9.9", "lanternwick 0.1.5",
       "the update package is not signed as lanternwick 9.9.9"},
      {"another program's file", "0.1.8", "release 0.1.8",
       "the update package is not signed as lanternwick 0.1.8"},
      {"comment with more after the version", "0.1.8", "lanternwick 0.1.8 beta",
       "the update package is not signed as lanternwick 0.1.8"},
      {"build metadata left out", "0.1.8+42", "lanternwick 0.1.8",
       "the update package is not signed as lanternwick 0.1.8+42"},
  };
  for (const Case& c : cases) {
    runner_->installs.clear();
    const auto minisig = keys_.sign(package_, false, c.comment);
    ASSERT_TRUE(minisig) << c.name;
    publish(package_, *minisig, c.manifest_version);
    auto installed = make()->download_and_install(checked_update(), {});
    ASSERT_FALSE(installed.has_value()) << c.name;
    EXPECT_EQ(installed.error(), c.error) << c.name;
    EXPECT_TRUE(runner_->installs.empty()) << c.name;
    EXPECT_TRUE(staging_is_empty()) << c.name;
  }

  // A correctly signed release that does not rank above the running 0.1.7 is refused too, even
  // when handed over without a check.
  for (const std::string_view version : {"0.1.7", "0.1.7+7", "0.1.6", "0.1.7-rc.1"}) {
    // The comment names the very version announced, so the signature and the release name both
    // hold and rank is the remaining ground for refusal. 0.1.7+7 ranks equal to 0.1.7, which is
    // not above it.
    const auto minisig = keys_.sign(package_, false, "lanternwick " + std::string(version));
    ASSERT_TRUE(minisig);
    // Built by hand because a check offers nothing for versions that are not newer. The fields are
    // version, notes, date, package URL and signature, in that order.
    const host::AvailableUpdate update{std::string(version), {}, {}, server_.url("/pkg"),
                                       base64(*minisig)};
    auto updater = make();
    auto installed = updater->download_and_install(update, {});
    ASSERT_FALSE(installed.has_value()) << version;
    EXPECT_EQ(installed.error(), "the update package " + std::string(version) +
                                     " does not rank above the running version");
    EXPECT_TRUE(runner_->installs.empty());
    EXPECT_TRUE(staging_is_empty());
  }
}

TEST_F(UpdaterFacilityTest, APackageOutsideTwoHundredsIsNotInstalled) {
  const auto minisig = keys_.sign(package_);
  ASSERT_TRUE(minisig);
  // Version and signature are good, so the reply's status is what stops the install.
  serve_manifest(manifest("0.1.8", server_.url("/gone"), base64(*minisig)));
  // The 404 has a body, which must not be taken for the package.
  server_.route("GET", "/gone", [](const FakeRequest&) { return FakeReply::text(404, "nope"); });

  auto installed = make()->download_and_install(checked_update(), {});
  ASSERT_FALSE(installed.has_value());
  // The status is reported before any signature error, although "nope" would not match the
  // signature either.
  EXPECT_EQ(installed.error(), "Download request failed with status: 404 Not Found");
  EXPECT_TRUE(runner_->installs.empty());
  EXPECT_TRUE(staging_is_empty());

  // Plain http to another computer is refused before anything is fetched.
  const host::AvailableUpdate remote{"0.1.8", {}, {}, "http://198.51.100.7/pkg", base64(*minisig)};
  // The update is passed in directly, so the URL rule must hold at download too and cannot rest on
  // an earlier check. Version and signature are the good ones from above, which leaves the URL as
  // the reason for refusal.
  auto refused = make()->download_and_install(remote, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "invalid update package URL: Transfer URLs require HTTPS outside this computer");
}

}  // namespace
}  // namespace lanternwick::updater
