/*
 * Tests the web content sandbox by trial: both helper programs must be executable, then bubblewrap
 * runs /bin/true inside new namespaces under a time limit. The first step to fail supplies the
 * text of the returned error.
 */
#include "app/shell/window/web_sandbox.h"

#include <unistd.h>

#include <vector>

#include "core/auth/child_process.h"

namespace lanternwick::shell {
namespace {

std::string first_line(std::string_view text) {
  // With no newline, find gives npos and substr takes the whole text; empty text stays empty,
  // which the caller tests for.
  const std::size_t end = text.find('\n');
  return std::string(text.substr(0, end));
}

}  // namespace

std::expected<void, std::string> probe_web_sandbox(const WebSandboxTools& tools) {
  if (::access(tools.bubblewrap.c_str(), X_OK) != 0) {
    return std::unexpected("bubblewrap is not installed (" + tools.bubblewrap.string() + ")");
  }
  if (::access(tools.dbus_proxy.c_str(), X_OK) != 0) {
    return std::unexpected("xdg-dbus-proxy is not installed (" + tools.dbus_proxy.string() + ")");
  }
  // The namespaces the toolkit's launcher asks for, around a program that does nothing.
  const std::vector<std::string> argv = {tools.bubblewrap.string(),
                                         "--unshare-all",
                                         "--die-with-parent",
                                         "--ro-bind",
                                         "/",
                                         "/",
                                         "--proc",
                                         "/proc",
                                         "--dev",
                                         "/dev",
                                         "--",
                                         "/bin/true"};
  // The read-only bind of / is what makes /bin/true and its libraries visible in the new mount
  // namespace; without it the probe would fail even where namespaces work.
  auto run = auth::run_child({argv, {}, false}, kWebSandboxProbeLimit);
  if (!run) return std::unexpected(run.error().message);
  if (!run->exit.success()) {
    const std::string said = first_line(run->standard_error);
    return std::unexpected(said.empty() ? "bubblewrap " + run->exit.describe() : said);
  }
  return {};
}

}  // namespace lanternwick::shell
