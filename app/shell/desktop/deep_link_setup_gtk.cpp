/*
 * Connects one shared deep-link facility to both the application handle and the listener for
 * second launches. Nothing happens at once beyond creating that facility: the work is stored in
 * two hooks of the options, which run_desktop runs in order, first the installation and then the
 * setup step.
 */
#include "app/shell/desktop/deep_link_setup.h"

#include <utility>

#include "app/shell/desktop/gtk_app_handle.h"
#include "app/shell/gtk/main_thread.h"
#include "app/shell/instance/deep_link_facility.h"
#include "app/shell/instance/deep_links.h"

namespace lanternwick::shell {
namespace {

// The handle owns its facility; the second-launch listener shares it.
class SharedDeepLinks final : public host::DeepLinks {
 public:
  explicit SharedDeepLinks(std::shared_ptr<DeepLinkFacility> links) : links_(std::move(links)) {}
  host::FacilityResult<std::vector<std::string>> current() override { return links_->current(); }
  void on_open_url(std::function<void(std::string_view)> listener) override {
    links_->on_open_url(std::move(listener));
  }

 private:
  std::shared_ptr<DeepLinkFacility> links_;
};

}  // namespace

void plug_deep_links(DesktopShellOptions& options, std::span<const std::string> launch_args,
                     std::unique_ptr<SingleInstancePrimary> primary) {
  auto links = std::make_shared<DeepLinkFacility>(launch_args);
  // The earlier hook is moved into the capture before the assignment takes place, so the new hook
  // calls the old one and not itself.
  options.install_facilities = [previous = std::move(options.install_facilities),
                                links](GtkAppHandle& app) {
    if (previous) previous(app);
    app.set_deep_links(std::make_unique<SharedDeepLinks>(links));
  };

  // std::function needs a copyable callable, which a captured unique_ptr would prevent, hence the
  // shared ownership.
  std::shared_ptr<SingleInstancePrimary> listener = std::move(primary);
  options.steps.subscribe_deep_links = [links, listener](const SetupEnv& env,
                                                         const app::AppState&) {
    // Subscribing comes before serving, so that a link handed over by a second launch finds its
    // listener in place.
    subscribe_deep_link_listener(*env.app);
    if (!listener) return;
    listener->serve([app = env.app, links](HandOver launch) {
      run_on_main([app, links, launch = std::move(launch)] {
        receive_second_launch(*app, *links, launch);
      });
    });
  };
}

}  // namespace lanternwick::shell
