// The build-time configuration and the embedded front end.

#include <openssl/evp.h>

#include <pthread.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "app/shell/window/app_config.h"
#include "app/shell/window/app_context.h"
#include "app/shell/window/asset_source.h"
#include "app/shell/window/context_thread.h"
#include "app/shell/window/embedded_assets.h"
#include "app/state/backend_settings.h"

#ifndef LANTERNWICK_UI_DIST
#error "the build names the embedded front end's folder"
#endif

namespace lanternwick::shell {
namespace {

// Compares what is built into the program with what it was made from or has to match. The asset
// tests hold the embedded table against the front end's source folder, then check lookup, serving
// and the refusal of bad data. The configuration tests pin the constants, taking the update key
// apart with the base64 helper, and look at the icon's pixels and the assembled context. The last
// test measures the stack of the thread that run_on_context_thread provides and how its outcomes
// are told apart.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// EVP_EncodeBlock writes 4 characters for each 3 bytes begun and then a NUL: 32 bytes need 4 * 11
// + 1 = 45, and the resize to the returned 44 drops the NUL.
std::string base64(const unsigned char* data, int size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, size);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Every 4 characters decode to 3 bytes, from which the padding is taken off: 56 characters without
// padding give 42 bytes. Text that does not decode gives an empty string.
std::string unbase64(std::string_view text) {
  std::string out(3 * text.size() / 4 + 1, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return {};
  std::size_t size = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts the padding as zero bytes.
  if (text.ends_with("=="))
    size -= 2;
  else if (text.ends_with("="))
    size -= 1;
  out.resize(size);
  return out;
}

TEST(EmbeddedAssets, EveryEntryDecompressesToItsSource) {
  const std::filesystem::path dist = LANTERNWICK_UI_DIST;
  std::set<std::string> sources;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
    if (entry.is_regular_file()) {
      // A slash and the relative path with forward slashes is the form the embedded table uses, so
      // the two sets can be compared as they are.
      sources.insert("/" + entry.path().lexically_relative(dist).generic_string());
    }
  }
  // Without this, an empty folder and an empty table would agree and the test would pass.
  ASSERT_FALSE(sources.empty());
  std::set<std::string> embedded;
  for (const auto& asset : embedded_assets()) {
    embedded.insert(std::string(asset.path));
    auto body = decompress_asset(asset);
    ASSERT_TRUE(body) << asset.path;
    // The leading slash is cut off because joining an absolute path to `dist` would replace `dist`
    // altogether.
    EXPECT_EQ(*body, read_file(dist / std::string(asset.path.substr(1)))) << asset.path;
    // Compression can make a small file larger; growth of up to 15 bytes passes.
    EXPECT_LT(asset.compressed.size(), asset.size + 16) << asset.path;
    EXPECT_EQ(find_asset(asset.path), &asset);
  }
  EXPECT_EQ(embedded, sources);
}

TEST(EmbeddedAssets, LookupAndServing) {
  ASSERT_NE(find_asset("/index.html"), nullptr);
  EXPECT_EQ(find_asset("/"), find_asset("/index.html"));
  EXPECT_EQ(find_asset("/missing.js"), nullptr);
  EXPECT_EQ(find_asset("index.html"), nullptr);
  EXPECT_EQ(find_asset("/index.html/"), nullptr);

  auto serve = embedded_asset_source();
  auto page = serve("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->content_type, "text/html");
  EXPECT_NE(page->body.find("<html"), std::string::npos);
  EXPECT_FALSE(serve("/../etc/passwd"));

  EXPECT_EQ(content_type_for("/assets/index-abc.js"), "text/javascript");
  EXPECT_EQ(content_type_for("/assets/index-abc.css"), "text/css");
  EXPECT_EQ(content_type_for("/x.unknown"), "application/octet-stream");
}

TEST(EmbeddedAssets, CorruptDataFailsInsteadOfServing) {
  const std::uint8_t junk[] = {0xff, 0x00, 0x13, 0x37};
  EmbeddedAsset asset{"/x.js", junk, 10};
  EXPECT_FALSE(decompress_asset(asset));
  // A valid stream that holds more bytes than the table says is refused too.
  const EmbeddedAsset& index = *find_asset("/index.html");
  // The stream is intact and only the stated size is wrong, by one byte.
  EmbeddedAsset short_size{index.path, index.compressed, index.size - 1};
  EXPECT_FALSE(decompress_asset(short_size));
}

TEST(EmbeddedAssets, TheGlobalScriptHashIsThatOfTheFreezeScript) {
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_Digest(kFreezePrototypeScript.data(), kFreezePrototypeScript.size(), digest, &size,
             EVP_sha256(), nullptr);
  ASSERT_EQ(global_script_hashes().size(), 1u);
  EXPECT_EQ(global_script_hashes()[0], "'sha256-" + base64(digest, 32) + "'");
  // The opening quote and "sha256-" take 8 characters, the base64 text 44 and the closing quote 1,
  // which makes 53.
  EXPECT_EQ(global_script_hashes()[0].size(), 53u);
  EXPECT_TRUE(page_script_hashes("/index.html").empty());
}

TEST(AppConfig, WindowAndPolicy) {
  EXPECT_EQ(kMainWindow.label, "main");
  EXPECT_EQ(kMainWindow.title, "Quarrytide Lanternwick");
  EXPECT_EQ(kMainWindow.width, 1280);
  EXPECT_EQ(kMainWindow.height, 860);
  EXPECT_EQ(kMainWindow.min_width, 960);
  EXPECT_EQ(kMainWindow.min_height, 640);
  EXPECT_FALSE(kMainWindow.centered);
  // Pins the exact length, so an edit that makes the policy longer or shorter has to change this
  // number too.
  EXPECT_EQ(kContentSecurityPolicy.size(), 540u);
  EXPECT_TRUE(kContentSecurityPolicy.starts_with("default-src 'self'; connect-src 'self' ipc: "));
  EXPECT_TRUE(kContentSecurityPolicy.ends_with("; frame-ancestors 'none'; form-action 'self'"));
  EXPECT_EQ(kContentSecurityPolicy.find("script-src"), std::string_view::npos);
  EXPECT_EQ(kDeepLinkScheme, "quarrytide");
}

TEST(AppConfig, UpdaterSettings) {
  EXPECT_EQ(kBuiltInUpdateUrl, std::string(app::kDefaultServerOrigin) + "/desktop/updater.json");
  EXPECT_EQ(kUpdaterPublicKey.size(), 152u);
  const std::string file = unbase64(kUpdaterPublicKey);
  std::istringstream lines(file);
  std::string comment, key, rest;
  ASSERT_TRUE(std::getline(lines, comment));
  ASSERT_TRUE(std::getline(lines, key));
  // The decoded file holds two lines and no more: the comment and the key.
  EXPECT_FALSE(std::getline(lines, rest));
  EXPECT_TRUE(file.ends_with("\n"));
  const std::string prefix = "untrusted comment: minisign public key ";
  ASSERT_TRUE(comment.starts_with(prefix));
  const std::string id = comment.substr(prefix.size());
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  ASSERT_EQ(key.size(), 56u);
  const std::string raw = unbase64(key);
  // In minisign's format these are 2 bytes for the algorithm, 8 for the key id (the 16 hex digits
  // above) and 32 for the key.
  ASSERT_EQ(raw.size(), 42u);
  EXPECT_EQ(raw.substr(0, 2), "Ed");
}

TEST(AppConfig, TheIconIsA32By32RgbaImage) {
  auto icon = default_icon_rgba();
  ASSERT_EQ(icon.size(), 4096u);
  EXPECT_EQ(icon[3], 0);  // a rounded corner is transparent
  // Row 16, column 16 is pixel 528, at offset 2112; its red byte is there and its alpha 3 bytes
  // on, at 2115.
  const std::size_t centre = (16 * 32 + 16) * 4;
  EXPECT_EQ(icon[centre + 3], 255);
  EXPECT_GT(icon[centre], 200);  // warm
}

TEST(AppContext, BuildsFromTheConstants) {
  auto context = build_app_context();
  // Addresses are compared: the context has to point at the constant itself, not at a copy.
  EXPECT_EQ(context.window, &kMainWindow);
  EXPECT_EQ(context.content_security_policy, kContentSecurityPolicy);
  EXPECT_EQ(context.assets.size(), embedded_assets().size());
}

TEST(ContextThread, RunsOnAnEightMebibyteStackAndReportsAThrow) {
  // Written through a reference by the other thread and read below, so run_on_context_thread must
  // not return before the body has ended.
  std::size_t stack = 0;
  auto outcome = run_on_context_thread([&stack] {
    pthread_attr_t attr;
    // Asks for the attributes of the running thread, so the size is the one it really got.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  EXPECT_EQ(outcome, ContextThreadOutcome::kDone);
  // 8388608 is 8 * 1024 * 1024; a larger stack passes too.
  EXPECT_GE(stack, std::size_t{8388608});
  EXPECT_EQ(run_on_context_thread([] { throw std::runtime_error("boom"); }),
            ContextThreadOutcome::kThrew);
  // A stack the system cannot give ends in no thread, not a crash.
  EXPECT_EQ(run_on_context_thread([] {}, std::size_t{1} << 62), ContextThreadOutcome::kNoThread);
}

}  // namespace
}  // namespace lanternwick::shell
