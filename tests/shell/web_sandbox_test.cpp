/*
 * Runs probe_web_sandbox against small shell scripts that take the place of bubblewrap and
 * xdg-dbus-proxy, so the answers depend on the scripts and not on what the machine has installed.
 * Each script is written into a temporary folder that lasts as long as the test, and every case
 * breaks one thing at a time to pin the exact error text.
 */
#include "app/shell/window/web_sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace lanternwick::shell {
namespace {

namespace fs = std::filesystem;

fs::path script(const fs::path& folder, const std::string& name, const std::string& body) {
  const fs::path path = folder / name;
  // The stream is a temporary, so the file is written and closed when this statement ends, before
  // it is made executable and run.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

TEST(WebSandboxProbe, SaysWhyTheSandboxCannotRun) {
  testing::TempDir temp;
  const fs::path proxy = script(temp.path(), "proxy", "exit 0");

  WebSandboxTools missing{temp / "bwrap", proxy};
  EXPECT_EQ(probe_web_sandbox(missing).error(),
            "bubblewrap is not installed (" + (temp / "bwrap").string() + ")");
  WebSandboxTools no_proxy{script(temp.path(), "ok", "exit 0"), temp / "proxy-missing"};
  EXPECT_EQ(probe_web_sandbox(no_proxy).error(),
            "xdg-dbus-proxy is not installed (" + (temp / "proxy-missing").string() + ")");

  // As bubblewrap answers where user namespaces are off.
  const fs::path refusing =
      script(temp.path(), "refusing",
             "echo 'bwrap: No permissions to create new namespace' >&2; echo second >&2; exit 1");
  // The script writes two lines to stderr, and only the first is expected as the error.
  EXPECT_EQ(probe_web_sandbox({refusing, proxy}).error(),
            "bwrap: No permissions to create new namespace");
  // With nothing on stderr, the exit status supplies the text.
  const fs::path silent = script(temp.path(), "silent", "exit 3");
  EXPECT_EQ(probe_web_sandbox({silent, proxy}).error(), "bubblewrap exited with status 3");

  // Given the namespaces, it runs its program and the probe passes.
  EXPECT_TRUE(probe_web_sandbox({script(temp.path(), "fine", "exit 0"), proxy}).has_value());
}

}  // namespace
}  // namespace lanternwick::shell
