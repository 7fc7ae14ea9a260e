#pragma once
// This folder (app/shell/gtk) holds the toolkit helpers the rest of the shell builds on: the hop
// onto the main loop's thread and the routing of GLib's messages into our log. It includes only the
// panic boundary (app/logging) and core's log, so every other folder of the shell may use it.
//
// The toolkit's main thread: where every window, web view and reply call must run.
//
// run_on_main runs `work` at once when the caller is the thread that runs the main loop, and
// otherwise queues it for that loop (it runs as soon as the loop is free, in the order queued).
// Work queued before the loop runs waits for it. Queued work runs inside the panic boundary
// (app::run_guarded): an exception it throws is reported and goes no further. Any thread.

#include <functional>

namespace lanternwick::shell {

void run_on_main(std::function<void()> work);

// Whether the caller is the thread running the main loop.
bool on_main_thread();

}  // namespace lanternwick::shell
