#pragma once
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/gtk/host_registration.hpp"
#include "shell/shell.hpp"
#include "util/result.hpp"

namespace velmora::shell::gtk {

struct GtkTrayOptions {
  std::string id = "velmora";      // the StatusNotifier item's id; also the icon's file name
  std::string title = "velmora";   // the title hosts show until set_tooltip
  std::filesystem::path icon_dir;  // where the icon file is written for the host; empty: the user cache folder
  std::string activation_item = "open";
  // Runs its argument later on the main loop: another look for the tray host while the item is not yet
  // on the bus. Empty: a second later.
  std::function<void(std::function<void()>)> look_again_later;
};

// The tray icon through Ayatana AppIndicator (a StatusNotifier item with a D-Bus menu). Hosts open
// the menu on a click of the icon, so an app indicator has no left-click of its own; its secondary
// activation (a middle click) activates one menu item instead. That item, activation_item, therefore
// stands for the icon: choosing it or middle-clicking the icon runs the activate handler (the menu
// handler when none is set). Without a tray host the item stays unregistered and nothing is shown;
// the library prints its warnings and every call keeps working. A host that appears is asked to show
// the item by the library and by HostRegistration, which covers the appearances the library misses.
// Main thread only.
class GtkTray final : public Tray {
 public:
  GtkTray(GtkTrayOptions options, std::string icon_name, std::string icon_dir);
  ~GtkTray() override;
  GtkTray(const GtkTray&) = delete;
  GtkTray& operator=(const GtkTray&) = delete;

  void set_menu(std::vector<TrayItem> items, std::function<void(std::string_view id)> on_click) override;
  void set_item_text(std::string_view id, const std::string& text) override;
  void set_item_enabled(std::string_view id, bool enabled) override;
  void set_tooltip(const std::string& text) override;
  void set_activate_handler(std::function<void()> handler) override;

  // True while a tray host shows the icon.
  bool shown_by_host() const { return shown_by_host_; }

 private:
  struct Item {
    std::string id;
    GtkWidget* widget;
  };
  GtkWidget* find(std::string_view id) const;
  void clicked(GtkWidget* widget);
  void drop_menu();

  GtkTrayOptions options_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::vector<Item> items_;
  std::function<void(std::string_view)> on_click_;
  std::function<void()> on_activate_;
  bool shown_by_host_ = false;
  std::unique_ptr<HostRegistration> registration_;
};

// Builds the tray icon; an Internal error when there is no display. The icon file is (re)written into
// the icon folder; when that fails the desktop's generic network icon is used.
Result<std::unique_ptr<GtkTray>> make_gtk_tray(GtkTrayOptions options = {});

}  // namespace velmora::shell::gtk
