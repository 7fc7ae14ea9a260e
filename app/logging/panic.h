#pragma once
// Panics: exceptions that reach a thread boundary, and the one way they are reported.
//
// report_panic is the panic hook. It emits exactly one event, level error, target "panic",
// message "panic hook fired", with `payload` (what() of a std::exception, the text of a thrown
// const char* or std::string, else "panic") and `location` ("file:line": where panic() was
// called for a Panic, else the boundary that caught it). It prints nothing and keeps no state.
//
// install_panic_hook makes it the reporter of every boundary: TaskPool's tasks (through
// core/runtime/exception_reporter.h), the application's own tasks (run_guarded), and
// std::terminate (an exception nobody caught): the terminate handler reports, flushes the log
// (at most 1 s) and ends the process with code 101, so nothing reaches the standard error stream.
//
// fatal_exit ends the process on purpose: one panic report of `message` at the caller's line,
// the log flushed (at most 1 s), exit code 101. exit_process(code) flushes the same way and ends
// the process at once with `code`; no other code runs at exit.
//
// Any thread; the hook may run on several threads at once.

#include <exception>
#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lanternwick::app {

inline constexpr std::string_view kPanicTarget = "panic";
inline constexpr std::string_view kPanicMessage = "panic hook fired";
inline constexpr int kPanicExitCode = 101;

// What panic() throws: a message and the place of the call.
class Panic : public std::runtime_error {
 public:
  Panic(const std::string& message, std::source_location where)
      : std::runtime_error(message), where_(where) {}
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::source_location where_;
};

// Throws a Panic carrying `message` and the caller's place.
[[noreturn]] void panic(const std::string& message,
                        std::source_location where = std::source_location::current());

// The payload text of `error` (see above).
std::string panic_payload(const std::exception_ptr& error);
// "file:line".
std::string panic_location(const std::source_location& where);

// The panic hook.
void report_panic(std::exception_ptr error, const std::source_location& boundary) noexcept;

// Installs report_panic at every boundary (see above). Idempotent.
void install_panic_hook() noexcept;

// Runs `body` as a thread boundary of the application (a command task): an exception that leaves
// it is reported through the process's reporter (report_panic once installed) and goes no
// further. Answers false when `body` threw.
bool run_guarded(const std::function<void()>& body,
                 std::source_location boundary = std::source_location::current()) noexcept;

[[noreturn]] void fatal_exit(std::string_view message,
                             std::source_location where = std::source_location::current());
[[noreturn]] void exit_process(int code);

}  // namespace lanternwick::app
