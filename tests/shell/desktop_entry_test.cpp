// The desktop registration script, run as a user would run it, against throw-away XDG folders.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/temp_dir.h"

namespace lanternwick::shell {
namespace {

namespace fs = std::filesystem;

// Runs the registration script as a child process and checks the entry file it writes, the handler
// that xdg-mime then reports and, where gio is installed, the arguments a launched program gets. A
// test makes a fake binary in an oddly named folder, runs the script with env() in front of it and
// reads entry() back. The script is found three parents up from __FILE__, so the source tree has
// to be where it was at build time.
const fs::path kScript =
    fs::path(__FILE__).parent_path().parent_path().parent_path() / "scripts/install-desktop-entry";

// Inside single quotes a POSIX shell changes nothing, so only the quote itself needs care: it
// closes the string, adds an escaped quote and opens it again, so that a'b becomes 'a'\''b'. Empty
// text gives '', which is still one argument.
std::string sh_quote(const std::string& text) {
  std::string out = "'";
  for (const char ch : text) {
    if (ch == '\'') {
      out += "'\\''";
    } else {
      out += ch;
    }
  }
  return out + "'";
}

struct CommandRun {
  int status;
  std::string output;
};

CommandRun run(const std::string& command) {
  CommandRun result{-1, {}};
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  // The pipe is drained before pclose, which shuts the read end first; a child still writing would
  // get SIGPIPE and spoil its status.
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
    result.output.append(buffer, got);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class DesktopEntry : public ::testing::Test {
 protected:
  // Every XDG folder inside the temporary folder, so nothing of the machine's own is read or
  // written.
  std::string env() const {
    const fs::path& top = temp_.path();
    return "env -u XDG_CURRENT_DESKTOP HOME=" + sh_quote((top / "home").string()) +
           " XDG_DATA_HOME=" + sh_quote((top / "data").string()) +
           " XDG_CONFIG_HOME=" + sh_quote((top / "config").string()) +
           " XDG_DATA_DIRS=" + sh_quote((top / "data").string()) +
           " XDG_CONFIG_DIRS=" + sh_quote((top / "config").string()) + " ";
  }
  // A stand-in program in a folder whose name needs every kind of Exec quoting; it writes its
  // arguments, one per line, to "argv" in the temporary folder.
  fs::path fake_binary(const std::string& folder_name) {
    const fs::path folder = temp_.path() / folder_name;
    fs::create_directories(folder);
    const fs::path binary = folder / "lanternwick";
    // The temporary stream closes at the end of this statement, before anything runs the file. The
    // program writes argv.tmp and then renames it, so once "argv" exists it is complete.
    std::ofstream(binary) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                          << sh_quote((temp_.path() / "argv.tmp").string()) << "\nmv "
                          << sh_quote((temp_.path() / "argv.tmp").string()) << " "
                          << sh_quote((temp_.path() / "argv").string()) << "\n";
    fs::permissions(binary, fs::perms::owner_all);
    return binary;
  }
  fs::path entry() const {
    return temp_.path() / "data/applications/app.quarrytide.lanternwick.desktop";
  }

  testing::TempDir temp_;
};

TEST_F(DesktopEntry, RegistersTheSchemeHandlerAndQuotesTheBinary) {
  const fs::path binary = fake_binary("odd dir $x 'q' \"d\" back\\slash `t` ~;&|<>*?#()");
  const CommandRun install =
      run(env() + sh_quote(kScript.string()) + " " + sh_quote(binary.string()));
  ASSERT_EQ(install.status, 0) << install.output;

  const std::string text = read_text(entry());
  EXPECT_NE(text.find("\nMimeType=x-scheme-handler/quarrytide;\n"), std::string::npos) << text;
  // Two layers of escaping: Exec quoting puts a backslash before ", `, $ and \, then the string
  // rules of entry files double each backslash. So $ becomes \\$ and one backslash becomes four,
  // while ' and ~;&|<>*?#() stay as they are.
  EXPECT_NE(text.find("\nExec=\"" + temp_.path().string() +
                      "/odd dir \\\\$x 'q' \\\\\"d\\\\\" back\\\\\\\\slash \\\\`t\\\\` "
                      "~;&|<>*?#()/lanternwick\" %u\n"),
            std::string::npos)
      << text;

  const CommandRun query = run(env() + "xdg-mime query default x-scheme-handler/quarrytide");
  EXPECT_EQ(query.status, 0) << query.output;
  EXPECT_EQ(query.output, "app.quarrytide.lanternwick.desktop\n");

  // GLib's launcher reads the line back into the same program and one link argument.
  if (run("command -v gio").status != 0) GTEST_SKIP() << "gio is not installed";
  const std::string link = "quarrytide://room?slug=a%20b&x=$y";
  const CommandRun launch =
      run(env() + "gio launch " + sh_quote(entry().string()) + " " + sh_quote(link));
  ASSERT_EQ(launch.status, 0) << launch.output;
  const fs::path argv = temp_.path() / "argv";
  // gio can return before the program has written its file, so this polls for up to 2000 times 5
  // ms, 10 seconds. On a timeout read_text gives an empty string and the check below fails.
  for (int i = 0; i < 2000 && !fs::exists(argv); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(read_text(argv), link + "\n");
}

TEST_F(DesktopEntry, APercentInThePathIsWrittenAsAFieldCodeEscape) {
  const fs::path binary = fake_binary("100% plain");
  ASSERT_EQ(run(env() + sh_quote(kScript.string()) + " " + sh_quote(binary.string())).status, 0);
  EXPECT_NE(read_text(entry()).find("\nExec=\"" + temp_.path().string() +
                                    "/100%% plain/lanternwick\" %u\n"),
            std::string::npos);
  EXPECT_NE(
      run(env() + sh_quote(kScript.string()) + " " + sh_quote((temp_.path() / "none").string()))
          .status,
      0);
}

}  // namespace
}  // namespace lanternwick::shell
