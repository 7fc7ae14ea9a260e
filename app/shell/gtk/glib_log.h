#pragma once
// Sends the messages of GLib, GTK and WebKitGTK into the application's log (target
// "glib::<domain>", their level mapped to ours: ERROR to error, CRITICAL (the toolkit's failed
// assertions) and WARNING to warn, MESSAGE and INFO to info, DEBUG to debug) instead of the
// standard error stream. Main
// thread, once, after logging has started; the messages themselves may come from any thread.

namespace lanternwick::shell {

void route_glib_messages_to_log();

}  // namespace lanternwick::shell
