#pragma once
// Helpers of the toolkit tests: GTK started once, the main loop spun until a condition holds
// (bounded), and scripts run in a view with their result as text.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

struct _WebKitWebView;

namespace lanternwick::testing {

// gtk_init once per process; false when there is no display.
bool start_gtk();

// Runs the main loop until `done` answers true or `limit` passes; answers `done()`.
bool spin_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs `body` as the body of an async function in the page (it may await and return a value)
// and answers the result as text (String(value)), or "error: <message>" when it threw.
std::optional<std::string> run_js(_WebKitWebView* view, const std::string& body);

}  // namespace lanternwick::testing
