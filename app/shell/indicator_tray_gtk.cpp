#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/indicator_tray.h"
#include "app/shell/tray_icon_file.h"

namespace lanternwick::shell {

namespace {

// A title to set on the main loop; it holds its own reference to the indicator.
struct PendingTitle {
  AppIndicator* indicator;
  std::string text;
};

gboolean apply_title(gpointer data) {
  std::unique_ptr<PendingTitle> pending(static_cast<PendingTitle*>(data));
  app_indicator_set_title(pending->indicator, pending->text.c_str());
  g_object_unref(pending->indicator);
  return G_SOURCE_REMOVE;
}

class IndicatorTray final : public TrayBackend {
 public:
  explicit IndicatorTray(std::filesystem::path icon_folder)
      : icon_folder_(std::move(icon_folder)) {}

  ~IndicatorTray() override {
    if (indicator_) g_object_unref(indicator_);
    // The menu goes before the item records its signal handlers point at.
    if (menu_) gtk_widget_destroy(menu_);
    if (menu_) g_object_unref(menu_);
  }

  host::FacilityResult<void> build(const TraySpec& spec, TrayHandlers handlers) override {
    if (indicator_) return std::unexpected(std::string("the tray icon is already built"));
    auto icon_path = write_tray_icon_png(icon_folder_, spec.icon);
    if (!icon_path) return std::unexpected(icon_path.error());
    handlers_ = std::move(handlers);

    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    GtkWidget* secondary_target = nullptr;
    for (const auto& item : spec.menu) {
      GtkWidget* widget = item.id.empty() ? gtk_separator_menu_item_new()
                                          : gtk_menu_item_new_with_label(item.label.c_str());
      if (!item.id.empty()) {
        items_.push_back(std::make_unique<Item>(Item{this, item.id}));
        g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), items_.back().get());
        // The indicator activates a visible menu item of its own choosing on a secondary
        // activation; the first item takes that role.
        if (!secondary_target) secondary_target = widget;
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
    if (secondary_target) {
      app_indicator_set_secondary_activate_target(indicator_, secondary_target);
      // The indicator activates its target through the mnemonic path, which a menu choice never
      // takes: claiming it here turns the secondary activation into the icon's own click.
      g_signal_connect(secondary_target, "mnemonic-activate", G_CALLBACK(on_secondary_activate),
                       this);
    }
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

  host::FacilityResult<void> set_tooltip(std::string_view text) override {
    if (!indicator_) return std::unexpected(std::string("the tray icon is not built"));
    auto* pending = new PendingTitle{indicator_ref(), std::string(text)};
    g_main_context_invoke(nullptr, apply_title, pending);
    return {};
  }

 private:
  struct Item {
    IndicatorTray* tray;
    std::string id;
  };

  AppIndicator* indicator_ref() { return APP_INDICATOR(g_object_ref(indicator_)); }

  static void on_item_activate(GtkMenuItem*, gpointer data) {
    auto* item = static_cast<Item*>(data);
    if (item->tray->handlers_.on_menu) item->tray->handlers_.on_menu(item->id);
  }

  static gboolean on_secondary_activate(GtkWidget*, gboolean, gpointer data) {
    auto* tray = static_cast<IndicatorTray*>(data);
    if (tray->handlers_.on_icon) {
      tray->handlers_.on_icon(TrayIconEvent{TrayIconEventKind::kClick, TrayMouseButton::kLeft,
                                            TrayButtonState::kUp, 0, 0});
    }
    return TRUE;  // handled: the item's own activation does not follow
  }

  std::filesystem::path icon_folder_;
  TrayHandlers handlers_;
  GtkWidget* menu_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  std::vector<std::unique_ptr<Item>> items_;
};

}  // namespace

std::unique_ptr<TrayBackend> make_indicator_tray_backend(std::filesystem::path icon_folder) {
  return std::make_unique<IndicatorTray>(std::move(icon_folder));
}

}  // namespace lanternwick::shell
