#pragma once
// The process's reporter of exceptions that reach a thread boundary (the design's "panic").
//
// Code that owns a thread boundary (TaskPool's tasks, the application's command tasks) catches
// whatever escapes the work it runs and hands it to report_boundary_exception together with the
// place of the catch. When the application has installed a reporter, that reporter alone reports
// it (the application's panic hook); otherwise the boundary falls back to its own log line.
//
// The reporter is a plain function so that installing and calling it needs no lock: any thread
// may call report_boundary_exception at any time, also while another thread installs.

#include <exception>
#include <source_location>

namespace lanternwick {

// Must not throw and must not rethrow the exception past itself.
using ExceptionReporter = void (*)(std::exception_ptr error,
                                   const std::source_location& boundary) noexcept;

// Installs the process's reporter (nullptr removes it).
void set_exception_reporter(ExceptionReporter reporter) noexcept;

// Hands `error` to the installed reporter and answers true; false when none is installed (the
// caller then reports it its own way).
bool report_boundary_exception(
    std::exception_ptr error,
    const std::source_location& boundary = std::source_location::current()) noexcept;

}  // namespace lanternwick
