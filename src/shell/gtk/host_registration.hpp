#pragma once
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

namespace velmora::shell::gtk {

// The tray item's own request to the desktop's tray host (org.kde.StatusNotifierWatcher) to show it,
// beside the indicator library's. The library asks only when it sees the host appear, and asks
// through a bus connection it is handed separately: a host seen before that connection arrived (a
// busy machine, a slow bus) is never asked, and the item stays unseen until the host restarts. This
// asks on every appearance of the host once the item answers on the bus, looking again later while
// it does not yet; hosts drop a repeated request, as the library repeats its own. Main thread only.
class HostRegistration {
 public:
  struct Hooks {
    std::function<bool()> shown;                                  // whether a host shows the item already
    std::function<void()> on_shown;                               // a host took the item on this request
    std::function<void(std::function<void()>)> look_again_later;  // runs its argument later on the main loop
  };
  HostRegistration(std::string item_path, Hooks hooks);
  ~HostRegistration();
  HostRegistration(const HostRegistration&) = delete;
  HostRegistration& operator=(const HostRegistration&) = delete;

 private:
  // How many looks for an item not yet on the bus follow an appearance of the host.
  static constexpr int kLooks = 30;

  void appeared(GDBusConnection* bus);
  void vanished();
  void look();
  void looked(bool item_answers);
  void asked(bool taken);

  std::string item_path_;
  Hooks hooks_;
  guint watch_ = 0;
  GDBusConnection* bus_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  int looks_left_ = 0;
  // Lets a look scheduled for later find out that this is gone.
  std::shared_ptr<HostRegistration*> self_;
};

}  // namespace velmora::shell::gtk
