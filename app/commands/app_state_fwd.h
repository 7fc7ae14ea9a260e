#pragma once
// The managed application state, as the dispatcher names it without needing its members.

namespace lanternwick::app {
struct AppState;
}  // namespace lanternwick::app
