#pragma once
// The payload of the "drag-drop" event: the dropped files' paths and where they were dropped.
//
// A path is the file name's bytes as the desktop gave them; names that are not UTF-8 (a Latin-1
// name on an old disk) are decoded lossily, as the pickers do, so that the page gets a readable
// name with U+FFFD where a byte did not decode and the drop is never lost to a failed write.
//
// Pure; any thread.

#include <string>
#include <vector>

namespace lanternwick::shell {

// {"paths":[...],"position":{"x":x,"y":y}} as compact JSON.
std::string drop_payload(const std::vector<std::string>& paths, int x, int y);

}  // namespace lanternwick::shell
