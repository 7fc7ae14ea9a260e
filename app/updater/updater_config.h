#pragma once
// The updater's build-time constants: where the built-in manifest lives, the public key every
// update package must be signed with, and which package of a manifest is ours.
//
// The key is compiled in and nothing at run time (environment, file, setting) can replace it: a
// key that could be swapped would let whoever swaps it run code here. Tests build the updater
// with a key of their own through its constructor. The secret half belongs to the release
// process (see README.md, "Signing a release") and is never kept in this repository.

#include <string_view>

namespace lanternwick::updater {

// The manifest's path below a server origin.
inline constexpr std::string_view kUpdateManifestPath = "/desktop/updater.json";

// The built-in manifest: on the host of the built-in default origin (kDefaultServerOrigin).
inline constexpr std::string_view kBuiltInUpdateUrl =
    "https://app.quarrytide.example/desktop/updater.json";

// The Base64 of the minisign public-key file (two lines: its comment naming key D51768B292E64647,
// then "Ed", the 8-byte key id and the 32-byte Ed25519 key in Base64).
inline constexpr std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRDUxNzY4QjI5MkU2NDY0NwpSV1JIUnVhU3NtZ1gx"
    "ZkV5emZ1NE9IOVRydFBBeEtZOTNWdW9qTzRSVllFc3A5MmMvdEFrNTRXZAo=";

// The key of this build's package under a manifest's "platforms".
inline constexpr std::string_view kUpdatePlatformKey = "linux-x86_64";

// On Windows the installer would run in passive mode; kept with the updater's other settings.
inline constexpr std::string_view kUpdaterWindowsInstallMode = "passive";

}  // namespace lanternwick::updater
