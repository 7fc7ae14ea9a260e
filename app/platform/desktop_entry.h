#pragma once
// Desktop Entry files (freedesktop.org Desktop Entry Specification): quoting a program path for
// an Exec= line.
//
// Pure; any thread.

#include <string>
#include <string_view>

namespace lanternwick::app {

// One argument of an Exec= value, as the file must hold it: double-quoted when it holds a space
// or a reserved character (inside the quotes '"', '`', '$' and '\' take a backslash), every '%'
// doubled, and then the string-level escaping of the file (each '\' written as "\\", and the
// control characters newline, tab and carriage return as "\n", "\t", "\r").
std::string desktop_exec_argument(std::string_view argument);

}  // namespace lanternwick::app
