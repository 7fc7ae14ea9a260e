#pragma once
// Builds the application context on a thread of its own with an 8 MiB stack (8,388,608 bytes,
// not the platform's default), and waits for it.
//
// kNoThread: the thread could not be created (start-up ends with the panic
// kNoThreadMessage). kThrew: `build` threw; nothing has been reported yet (start-up prints one
// line and ends with code 101). Main thread, once.

#include <cstddef>
#include <functional>
#include <string_view>

namespace lanternwick::shell {

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
inline constexpr std::string_view kNoThreadMessage = "unable to create thread with 8MiB stack";
inline constexpr std::string_view kContextPanicLine =
    "lanternwick: the application context panicked during creation\n";

enum class ContextThreadOutcome { kDone, kNoThread, kThrew };

ContextThreadOutcome run_on_context_thread(const std::function<void()>& build,
                                           std::size_t stack_bytes = kContextStackBytes);

}  // namespace lanternwick::shell
