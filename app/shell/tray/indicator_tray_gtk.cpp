#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/logging/logging.h"
#include "app/logging/panic.h"
#include "app/shell/gtk/main_thread.h"
#include "app/shell/tray/indicator_tray.h"
#include "app/shell/tray/tray_icon_file.h"
#include "core/log/log.h"

namespace lanternwick::shell {

namespace {

constexpr const char* kItemPathPrefix = "/org/ayatana/NotificationItem/";

// A title to set on the main loop; it holds its own reference to the indicator.
struct PendingTitle {
  AppIndicator* indicator;
  std::string text;
};

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// Whether the panel's watcher, which shows the items of the notification area, is on `bus`.
// Without one nothing shows the exported item, and only the indicator's XEmbed fallback can put
// the icon up.
host::FacilityResult<void> require_watcher(GDBusConnection* bus) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) {
    std::string message = "cannot ask the session bus for the notification area: ";
    message += error ? error->message : "no answer";
    if (error) g_error_free(error);
    return std::unexpected(std::move(message));
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  if (!owned) return std::unexpected(std::string(kNoTrayHostText));
  return {};
}

// Secondary activations seen arriving on the bus and not yet delivered. The indicator answers a
// secondary activation by activating a visible item of the menu, the same signal a menu choice
// gives; the bus filter counts them on their way in, so that the item's handler can tell the two
// apart. Owned by the bus filter (freed when the filter is removed).
struct SecondaryActivations {
  std::atomic<int> pending{0};

  // Takes one pending activation, if there is one.
  bool take() {
    int n = pending.load();
    while (n > 0 && !pending.compare_exchange_weak(n, n - 1)) {
    }
    return n > 0;
  }
};

bool is_secondary_activation(GDBusMessage* message) {
  if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return false;
  const char* member = g_dbus_message_get_member(message);
  const char* path = g_dbus_message_get_path(message);
  if (!member || !path || std::strncmp(path, kItemPathPrefix, std::strlen(kItemPathPrefix)) != 0) {
    return false;
  }
  return std::strcmp(member, "SecondaryActivate") == 0 ||
         std::strcmp(member, "XAyatanaSecondaryActivate") == 0;
}

// Runs on the bus's worker thread for every message; passes each one on unchanged.
GDBusMessage* count_secondary_activations(GDBusConnection*, GDBusMessage* message,
                                          gboolean incoming, gpointer data) {
  if (incoming && is_secondary_activation(message)) {
    static_cast<SecondaryActivations*>(data)->pending.fetch_add(1);
  }
  return message;
}

class IndicatorTray final : public TrayBackend {
 public:
  explicit IndicatorTray(std::filesystem::path icon_folder)
      : icon_folder_(std::move(icon_folder)) {}

  ~IndicatorTray() override {
    if (bus_) {
      if (filter_id_ != 0) g_dbus_connection_remove_filter(bus_, filter_id_);
      g_object_unref(bus_);
    }
    if (indicator_) g_object_unref(indicator_);
    // The menu goes before the item records its signal handlers point at.
    if (menu_) {
      gtk_widget_destroy(menu_);
      g_object_unref(menu_);
    }
  }

  host::FacilityResult<void> build(const TraySpec& spec, TrayHandlers handlers) override {
    if (indicator_) return std::unexpected(std::string("the tray icon is already built"));
    auto icon_path = write_tray_icon_png(icon_folder_, spec.icon);
    if (!icon_path) return std::unexpected(icon_path.error());
    handlers_ = std::move(handlers);

    // Without a session bus there is no notification area to show the icon in.
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) {
      std::string message = error ? error->message : "no session bus";
      if (error) g_error_free(error);
      return std::unexpected(std::move(message));
    }
    // Without a panel's watcher the icon is built all the same: the indicator then falls back to
    // an XEmbed tray icon, the only kind some trays show.
    if (auto watched = require_watcher(bus_); !watched) {
      log::warn(app::kAppLogTarget, kNoTrayWatcherWarning, {{"error", watched.error()}});
    }
    secondary_ = new SecondaryActivations;
    filter_id_ = g_dbus_connection_add_filter(
        bus_, count_secondary_activations, secondary_,
        [](gpointer data) { delete static_cast<SecondaryActivations*>(data); });

    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    GtkWidget* secondary_target = nullptr;
    for (const auto& item : spec.menu) {
      GtkWidget* widget = item.id.empty() ? gtk_separator_menu_item_new()
                                          : gtk_menu_item_new_with_label(item.label.c_str());
      if (!item.id.empty()) {
        items_.push_back(std::make_unique<Item>(Item{this, item.id}));
        g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), items_.back().get());
        if (!secondary_target) {
          secondary_target = widget;
          items_.back()->secondary_target = true;
        }
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
      gtk_widget_show(widget);
    }
    gtk_widget_show(menu_);

    const std::string icon_name = icon_path->stem().string();
    const std::string theme_path = icon_path->parent_path().string();
    indicator_ =
        app_indicator_new_with_path(spec.id.c_str(), icon_name.c_str(),
                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS, theme_path.c_str());
    if (!indicator_) return std::unexpected(std::string("the tray icon could not be created"));
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_title(indicator_, spec.tooltip.c_str());
    // The indicator activates only a visible item of its menu on a secondary activation; the
    // first item takes that role, and the bus filter tells its two uses apart.
    if (secondary_target) app_indicator_set_secondary_activate_target(indicator_, secondary_target);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

  host::FacilityResult<void> set_tooltip(std::string_view text) override {
    if (!indicator_) return std::unexpected(std::string("the tray icon is not built"));
    // The reference keeps the indicator for the queued work even if the backend goes first.
    auto pending = std::make_shared<PendingTitle>(
        PendingTitle{APP_INDICATOR(g_object_ref(indicator_)), std::string(text)});
    run_on_main([pending] {
      app_indicator_set_title(pending->indicator, pending->text.c_str());
      g_object_unref(pending->indicator);
    });
    return {};
  }

 private:
  struct Item {
    IndicatorTray* tray;
    std::string id;
    bool secondary_target = false;
  };

  // The handlers are application code called from the toolkit's C frames, where an exception
  // must never unwind (that ends the process): they run inside the panic boundary.
  static void on_item_activate(GtkMenuItem*, gpointer data) {
    auto* item = static_cast<Item*>(data);
    IndicatorTray& tray = *item->tray;
    app::run_guarded([&] {
      if (item->secondary_target && tray.secondary_->take()) {
        // The icon's secondary activation: as a left click elsewhere.
        if (tray.handlers_.on_icon) {
          tray.handlers_.on_icon(TrayIconEvent{TrayIconEventKind::kClick, TrayMouseButton::kLeft,
                                               TrayButtonState::kUp, 0, 0});
        }
        return;
      }
      if (tray.handlers_.on_menu) tray.handlers_.on_menu(item->id);
    });
  }

  std::filesystem::path icon_folder_;
  TrayHandlers handlers_;
  GDBusConnection* bus_ = nullptr;
  guint filter_id_ = 0;
  SecondaryActivations* secondary_ = nullptr;  // owned by the bus filter
  GtkWidget* menu_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  std::vector<std::unique_ptr<Item>> items_;
};

}  // namespace

std::unique_ptr<TrayBackend> make_indicator_tray_backend(std::filesystem::path icon_folder) {
  return std::make_unique<IndicatorTray>(std::move(icon_folder));
}

}  // namespace lanternwick::shell
