/*
 * Puts the application's item in the desktop tray through Ayatana AppIndicator. make_gtk_tray
 * opens the display and writes the embedded icon into a cache folder, falling back to a theme icon
 * name when that fails. GtkTray owns the indicator and a GTK menu rebuilt whole by set_menu,
 * keeping each item's widget with its id so a click goes to the activate or the click handler.
 * shown_by_host_, fed by the indicator's connection signal, is read and set by the
 * HostRegistration built last in the constructor.
 */
#include "shell/gtk/gtk_tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "shell/assets/asset.hpp"
#include "shell/gtk/display.hpp"
#include "util/atomic_file.hpp"
#include "util/own_file.hpp"

namespace velmora::shell::gtk {
namespace {

constexpr const char* generic_icon = "network-vpn";

std::filesystem::path default_icon_dir() { return std::filesystem::path(g_get_user_cache_dir()) / "velmora" / "icons"; }

// Writes the icon unless the same bytes are already there; false when it can't be written. This runs
// on the main thread at start: what stands there is read only when it is a plain file no larger than
// the icon, never through a link nor from a FIFO; anything else is replaced.
bool place_icon(const std::filesystem::path& file) {
  const auto png = assets::app_icon_png();
  const std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
  if (bytes.empty()) return false;
  // Equal bytes leave the file alone; anything else, or nothing readable, gets the icon written
  // anew.
  if (auto current = read_own_file(file, bytes.size()); current && current.value() == bytes) return true;
  return write_file_atomic(file, bytes).ok();
}

// Where Ayatana AppIndicator serves the item: its id, every character but an ASCII letter or digit
// made '_', under the library's folder.
std::string item_path(std::string id) {
  // An id "velmora-tray" gives "/org/ayatana/NotificationItem/velmora_tray".
  for (char& c : id) {
    if (!g_ascii_isalnum(c)) c = '_';
  }
  return "/org/ayatana/NotificationItem/" + id;
}

void after_a_second(std::function<void()> fn) {
  // The function lives on the heap with a destroy callback, so GLib frees it after its single run
  // or when the source goes unrun.
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, 1,
      [](gpointer fn) -> gboolean {
        (*static_cast<std::function<void()>*>(fn))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer fn) { delete static_cast<std::function<void()>*>(fn); });
}

}  // namespace

GtkTray::GtkTray(GtkTrayOptions options, std::string icon_name, std::string icon_dir) : options_(std::move(options)) {
  indicator_ = app_indicator_new(options_.id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  // Without a folder, icon_name is looked up in the icon theme.
  if (!icon_dir.empty()) app_indicator_set_icon_theme_path(indicator_, icon_dir.c_str());
  app_indicator_set_title(indicator_, options_.title.c_str());
  g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                   G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer self) {
                     // Follows the host connection; registration_ reads this flag through shown
                     // and sets it through on_shown.
                     static_cast<GtkTray*>(self)->shown_by_host_ = connected;
                   }),
                   this);
  // A menu is required before the item registers with a host.
  set_menu({}, {});
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  // Built once the item is active with a menu; look_again_later defaults to a one-second GLib
  // timer.
  registration_ = std::make_unique<HostRegistration>(
      item_path(options_.id),
      HostRegistration::Hooks{
          .shown = [this] { return shown_by_host_; },
          .on_shown = [this] { shown_by_host_ = true; },
          .look_again_later = options_.look_again_later ? options_.look_again_later : after_a_second});
}

GtkTray::~GtkTray() {
  // The registration goes first since its hooks capture this, and the signal handlers are cut
  // before the indicator is released, so nothing calls into a tray being destroyed.
  registration_.reset();
  g_signal_handlers_disconnect_by_data(indicator_, this);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(indicator_);
  drop_menu();
}

void GtkTray::drop_menu() {
  // Handlers are cut before the widgets are destroyed, so an activate can't reach the tray
  // meanwhile.
  for (const auto& item : items_) g_signal_handlers_disconnect_by_data(item.widget, this);
  items_.clear();
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_);
    // The reference taken by g_object_ref_sink in set_menu is the one released here.
    g_object_unref(menu_);
    menu_ = nullptr;
  }
}

void GtkTray::set_menu(std::vector<TrayItem> items, std::function<void(std::string_view id)> on_click) {
  GtkWidget* menu = gtk_menu_new();
  // Sinking the floating reference makes the tray own the menu until drop_menu, whatever the
  // indicator keeps.
  g_object_ref_sink(menu);
  std::vector<Item> built;
  for (const auto& item : items) {
    if (item.separator_before) gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(widget, item.enabled);
    g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* widget, gpointer self) {
                       static_cast<GtkTray*>(self)->clicked(GTK_WIDGET(widget));
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    built.push_back({item.id, widget});
  }
  // Items that are not shown are not exported to the host.
  gtk_widget_show_all(menu);
  // The new menu is given to the indicator before the old one is dropped, so the indicator always
  // has a menu.
  app_indicator_set_menu(indicator_, GTK_MENU(menu));

  drop_menu();
  menu_ = menu;
  items_ = std::move(built);
  on_click_ = std::move(on_click);
  // The secondary activation target is the activation item's widget, or nullptr when that id is
  // not among the items.
  app_indicator_set_secondary_activate_target(indicator_, find(options_.activation_item));
}

GtkWidget* GtkTray::find(std::string_view id) const {
  for (const auto& item : items_) {
    if (item.id == id) return item.widget;
  }
  return nullptr;
}

void GtkTray::clicked(GtkWidget* widget) {
  for (const auto& item : items_) {
    if (item.widget != widget) continue;
    // The activation item goes to the activate handler when one is set; otherwise, as for every
    // other item, the click handler gets the id.
    if (item.id == options_.activation_item && on_activate_) {
      on_activate_();
    } else if (on_click_) {
      on_click_(item.id);
    }
    return;
  }
}

void GtkTray::set_item_text(std::string_view id, const std::string& text) {
  if (GtkWidget* widget = find(id)) gtk_menu_item_set_label(GTK_MENU_ITEM(widget), text.c_str());
}

void GtkTray::set_item_enabled(std::string_view id, bool enabled) {
  if (GtkWidget* widget = find(id)) gtk_widget_set_sensitive(widget, enabled);
}

void GtkTray::set_tooltip(const std::string& text) { app_indicator_set_title(indicator_, text.c_str()); }

void GtkTray::set_activate_handler(std::function<void()> handler) { on_activate_ = std::move(handler); }

Result<std::unique_ptr<GtkTray>> make_gtk_tray(GtkTrayOptions options) {
  if (auto opened = open_display(); !opened) return opened.error();
  if (options.icon_dir.empty()) options.icon_dir = default_icon_dir();
  // The file is named after the id, so with id "velmora" the indicator finds icon "velmora" as
  // velmora.png in icon_dir.
  const bool placed = place_icon(options.icon_dir / (options.id + ".png"));
  std::string icon_name = placed ? options.id : generic_icon;
  // An empty folder tells the constructor to leave the theme path unset for the generic icon.
  std::string icon_dir = placed ? options.icon_dir.string() : std::string();
  return std::make_unique<GtkTray>(std::move(options), std::move(icon_name), std::move(icon_dir));
}

}  // namespace velmora::shell::gtk
