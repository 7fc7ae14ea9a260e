/*
 * Carries each hand-over from the listener's thread to GLib's default main context in a heap box.
 */
#include <glib.h>

#include <memory>
#include <utility>

#include "app/shell/second_launch.h"

namespace lanternwick::shell {
namespace {

struct PendingLaunch {
  // Borrowed, like links: both must outlive every queued launch.
  host::AppHandle* app;
  DeepLinkFacility* links;
  HandOver launch;
};

gboolean run_on_main_loop(gpointer data) {
  const auto* pending = static_cast<const PendingLaunch*>(data);
  receive_second_launch(*pending->app, *pending->links, pending->launch);
  // Returning G_SOURCE_CONTINUE instead would deliver the same launch again.
  return G_SOURCE_REMOVE;
}

void drop_pending(gpointer data) { delete static_cast<PendingLaunch*>(data); }

}  // namespace

void serve_second_launches(SingleInstancePrimary& primary, host::AppHandle& app,
                           DeepLinkFacility& links) {
  primary.serve([&app, &links](HandOver launch) {
    auto pending = std::make_unique<PendingLaunch>(PendingLaunch{&app, &links, std::move(launch)});
    // GLib owns the box from release() on and frees it through drop_pending, even if the source is
    // destroyed unrun.
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_on_main_loop, pending.release(),
                               drop_pending);
  });
}

}  // namespace lanternwick::shell
