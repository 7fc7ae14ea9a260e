#pragma once
// SecretToolSecretStore: the SecretStore over the desktop's Secret Service (GNOME Keyring, KWallet)
// reached through the `secret-tool` program, one child process per call.
//
// An entry is the item whose attributes are service=<service> and account=<key>; it is written
// with the label "Lanternwick (<key>)". The value travels only through the tool's standard input
// and standard output: never on a command line, in the environment or in a log.
//
// What the tool cannot keep is refused before any process starts: a value that holds a line feed
// or a carriage return (it could not be read back unchanged) and a value of kSecretToolValueLimit
// bytes or more (the tool would cut it short). A read removes the line feeds and carriage returns
// at the end of the tool's output and nothing else.
//
// Where `secret-tool` cannot be started (not installed, not on PATH) every call fails; callers
// that only persist or remove can go on with what they hold in memory.
//
// Each call blocks until the tool exits, for at most the store's time limit (kSecretToolTimeLimit
// unless a test gives another): the desktop may be showing an unlock prompt that nobody can see or
// answer. A tool still running then is killed and the call fails with "<what> failed: secret-tool
// did not answer within <n> seconds". The store holds no mutable state; any number of threads may
// use one instance at once.
//
// Only the tool's own answer for "no item matches" counts as nothing stored: exit status 1 with
// nothing on standard error (what lookup prints for a missing item, and clear for one in older
// versions). Any other failure is a failure, whatever its text says: an unreachable Secret Service
// can print "... not found." too.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/auth/secret_store.h"

namespace lanternwick::auth {

// The program run for every call, looked up through PATH.
inline constexpr std::string_view kSecretToolProgram = "secret-tool";
// The tool keeps values shorter than this; from this length on it cuts them to this length and
// still reports success.
inline constexpr std::size_t kSecretToolValueLimit = 8192;
// How long one call may take: long enough to type a keyring password into a visible prompt.
inline constexpr std::chrono::milliseconds kSecretToolTimeLimit = std::chrono::seconds(20);

class SecretToolSecretStore final : public SecretStore {
 public:
  explicit SecretToolSecretStore(std::string service,
                                 std::chrono::milliseconds time_limit = kSecretToolTimeLimit)
      : service_(std::move(service)), time_limit_(time_limit) {}

  const std::string& service() const { return service_; }

  Result<std::optional<std::string>> get(std::string_view key) const override;
  Result<void> set(std::string_view key, std::string_view value) const override;
  Result<void> remove(std::string_view key) const override;

 private:
  const std::string service_;
  const std::chrono::milliseconds time_limit_;
};

}  // namespace lanternwick::auth
