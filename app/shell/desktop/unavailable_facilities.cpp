#include "app/shell/desktop/unavailable_facilities.h"

namespace lanternwick::shell {
namespace {

// The error converts to a result of whichever value type is asked for; the void default lets plain
// operations leave out the template argument.
template <class T = void>
host::FacilityResult<T> unavailable(std::string_view facility) {
  return std::unexpected(facility_unavailable_text(facility));
}

class NoNotifier final : public host::Notifier {
 public:
  host::FacilityResult<void> show(std::string_view, std::string_view) override {
    return unavailable("Desktop notifications");
  }
};

class NoAutostart final : public host::Autostart {
 public:
  host::FacilityResult<bool> is_enabled() override { return unavailable<bool>("Autostart"); }
  host::FacilityResult<void> enable() override { return unavailable("Autostart"); }
  host::FacilityResult<void> disable() override { return unavailable("Autostart"); }
};

class NoDialogs final : public host::Dialogs {
 public:
  // The callback runs before pick_files returns, so a caller must be ready for its answer during
  // the call itself. The empty optional reads as a cancelled dialog.
  void pick_files(host::PickedPaths done) override { done(std::nullopt); }
  void pick_folders(host::PickedPaths done) override { done(std::nullopt); }
  void pick_folder(std::optional<std::string>, host::PickedFolder done) override {
    done(std::nullopt);
  }
};

class NoDeepLinks final : public host::DeepLinks {
 public:
  // Without the facility the launch carried no link the application could see.
  host::FacilityResult<std::vector<std::string>> current() override {
    // An empty list is a success, so a caller sees a launch without links and has no error to
    // handle.
    return std::vector<std::string>{};
  }
  // The listener is dropped and will not be called.
  void on_open_url(std::function<void(std::string_view)>) override {}
};

class NoUpdater final : public host::Updater {
 public:
  host::FacilityResult<std::optional<host::AvailableUpdate>> check(
      const std::vector<std::string>&, std::stop_token) override {
    // The error keeps a missing updater distinct from a successful check that found nothing, which
    // would be an empty optional.
    return unavailable<std::optional<host::AvailableUpdate>>("Updates");
  }
  host::FacilityResult<void> download_and_install(const host::AvailableUpdate&,
                                                  std::stop_token) override {
    return unavailable("Updates");
  }
};

}  // namespace

std::string facility_unavailable_text(std::string_view facility) {
  // The name is placed in front unchanged, so "Autostart" gives "Autostart is not available".
  return std::string(facility) + " is not available";
}

std::unique_ptr<host::Notifier> unavailable_notifier() { return std::make_unique<NoNotifier>(); }
std::unique_ptr<host::Autostart> unavailable_autostart() { return std::make_unique<NoAutostart>(); }
std::unique_ptr<host::Dialogs> unavailable_dialogs() { return std::make_unique<NoDialogs>(); }
std::unique_ptr<host::DeepLinks> unavailable_deep_links() {
  return std::make_unique<NoDeepLinks>();
}
std::unique_ptr<host::Updater> unavailable_updater() { return std::make_unique<NoUpdater>(); }

}  // namespace lanternwick::shell
