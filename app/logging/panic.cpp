/*
 * Reports exceptions that reach a thread boundary as log events and ends the process after a
 * bounded log flush. install_panic_hook() registers report_panic() for boundaries and
 * on_terminate() for uncaught exceptions, while run_guarded() catches what its body throws and
 * passes it on. Both fatal_exit() and on_terminate() emit their event first and then leave through
 * exit_process().
 */
#include "app/logging/panic.h"

#include <cstdlib>

#include "app/logging/logging.h"
#include "core/log/log.h"
#include "core/runtime/exception_reporter.h"

namespace lanternwick::app {
namespace {

constexpr auto kExitFlushBound = std::chrono::seconds(1);

void emit_panic(std::string payload, const std::source_location& where) noexcept {
  log::error(kPanicTarget, kPanicMessage,
             {{"payload", std::move(payload)}, {"location", panic_location(where)}});
}

[[noreturn]] void on_terminate() noexcept {
  // Terminate can also run with no exception in flight, for instance when a joinable std::thread
  // is destroyed; the pointer is then null and the payload is plain "panic".
  if (auto error = std::current_exception()) {
    report_panic(error, std::source_location::current());
  } else {
    emit_panic("panic", std::source_location::current());
  }
  exit_process(kPanicExitCode);
}

}  // namespace

void panic(const std::string& message, std::source_location where) { throw Panic(message, where); }

std::string panic_payload(const std::exception_ptr& error) {
  // Rethrowing a null exception_ptr is undefined, so it is answered first.
  if (!error) return "panic";
  try {
    // Rethrowing is how the type behind an exception_ptr is found. A Panic is a std::exception and
    // lands in the first handler with its message.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const char* text) {
    return text != nullptr ? text : "panic";
  } catch (const std::string& text) {
    return text;
  } catch (...) {
    return "panic";
  }
}

std::string panic_location(const std::source_location& where) {
  return std::string(where.file_name()) + ":" + std::to_string(where.line());
}

void report_panic(std::exception_ptr error, const std::source_location& boundary) noexcept {
  try {
    std::source_location where = boundary;
    try {
      // Rethrown here only to look for a Panic, whose own place replaces the boundary's; any other
      // type keeps the boundary.
      if (error) std::rethrow_exception(error);
    } catch (const Panic& p) {
      where = p.where();
    } catch (...) {
    }
    emit_panic(panic_payload(error), where);
  } catch (...) {
    // Out of memory while reporting: nothing more can be said.
  }
}

void install_panic_hook() noexcept {
  set_exception_reporter(&report_panic);
  std::set_terminate(&on_terminate);
}

bool run_guarded(const std::function<void()>& body, std::source_location boundary) noexcept {
  try {
    body();
    return true;
  } catch (...) {
    // report_panic() steps in only when the first call answers false, so this path does not report
    // twice.
    if (!report_boundary_exception(std::current_exception(), boundary)) {
      report_panic(std::current_exception(), boundary);
    }
    return false;
  }
}

void fatal_exit(std::string_view message, std::source_location where) {
  emit_panic(std::string(message), where);
  exit_process(kPanicExitCode);
}

void exit_process(int code) {
  (void)flush_log(kExitFlushBound);
  // _Exit runs no static destructors or atexit handlers, so queued log lines have to be flushed
  // before it.
  std::_Exit(code);
}

}  // namespace lanternwick::app
