#pragma once
#include <gio/gio.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::test {

// A desktop's tray host, reduced to what clicking a tray menu needs: it owns
// org.kde.StatusNotifierWatcher on the session bus (served from a thread of its own), learns the item
// that registers, and reads and clicks the item's exported menu as a panel applet would. Its calls
// block the calling thread until the item answers: an item served on that same thread's main loop
// is called from another thread while the loop turns.
class TrayHost {
 public:
  TrayHost();
  ~TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  // Whether the watcher name is ours (the bus refused it otherwise).
  bool serving() const { return owned_; }
  // True once an item has registered.
  bool has_item() const;
  // The labels of the menu's entries, in order; empty when the menu cannot be read.
  std::vector<std::string> labels() const;
  // Clicks the entry with this label; false when there is none or the call fails.
  bool click(const std::string& label) const;
  // A middle click on the icon; false when the call fails.
  bool activate_secondary() const;

 private:
  struct Item {
    std::string bus_name;
    std::string path;
  };
  std::optional<Item> item() const;
  std::optional<std::string> menu_path(const Item& item) const;
  // (id, label) of each entry of the menu.
  std::vector<std::pair<int, std::string>> entries(const Item& item, const std::string& menu) const;

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
  std::atomic<bool> owned_{false};
  mutable std::mutex mutex_;
  std::optional<Item> item_;
  std::thread thread_;
};

}  // namespace velmora::test
