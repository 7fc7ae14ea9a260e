#pragma once
// Whether the toolkit's web content sandbox can run on this machine.
//
// The web view runs the page in a separate web process; the toolkit can start that process inside
// a bubblewrap sandbox (new mount, user, pid, network and IPC namespaces, a read-only system, no
// access to the user's files). Where bubblewrap cannot set up those namespaces (no user
// namespaces, as in some containers) the sandboxed process would die at its start and leave the
// window blank, so the shell asks first: it runs bubblewrap once with the namespaces the toolkit
// asks for, and turns the sandbox on only when that works.
//
// No toolkit; any thread (it blocks for the probe, a few milliseconds, at most
// kWebSandboxProbeLimit).

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace lanternwick::shell {

// Where the toolkit looks for its helpers (its own build-time paths, not PATH).
inline constexpr std::string_view kBubblewrapPath = "/usr/bin/bwrap";
inline constexpr std::string_view kDbusProxyPath = "/usr/bin/xdg-dbus-proxy";
inline constexpr std::chrono::milliseconds kWebSandboxProbeLimit{5'000};

inline constexpr std::string_view kNoWebSandboxWarning =
    "web content runs without its sandbox: the sandbox cannot be set up here";

struct WebSandboxTools {
  std::filesystem::path bubblewrap{kBubblewrapPath};
  std::filesystem::path dbus_proxy{kDbusProxyPath};
};

// Nothing when the sandbox can run; else why not ("bubblewrap is not installed", or bubblewrap's
// own first line of error, e.g. "bwrap: No permissions to create new namespace ...").
std::expected<void, std::string> probe_web_sandbox(const WebSandboxTools& tools = {});

}  // namespace lanternwick::shell
