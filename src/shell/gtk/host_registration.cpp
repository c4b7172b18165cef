/*
 * Watches the session bus for the StatusNotifierWatcher name and, on each appearance, keeps that
 * connection and starts a chain of looks: a Properties.Get of the item's Id at this connection's
 * own unique name and item_path_. An answered look is followed by RegisterStatusNotifierItem to
 * the watcher. An unanswered look schedules another through look_again_later, up to kLooks per
 * appearance. All calls share cancellable_, which the destructor cancels, and the hooks' shown()
 * ends the chain once a host shows the item.
 */
#include "shell/gtk/host_registration.hpp"

namespace velmora::shell::gtk {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// Whether a call made by a HostRegistration succeeded. `gone` tells that the call was cancelled: the
// object that made it may be destroyed by then and must not be touched.
bool call_succeeded(GObject* source, GAsyncResult* result, bool& gone) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  // Only cancellation sets gone; any other error counts as an ordinary failure, and with no error
  // g_error_matches is false.
  gone = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_clear_error(&error);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

HostRegistration::HostRegistration(std::string item_path, Hooks hooks)
    : item_path_(std::move(item_path)),
      hooks_(std::move(hooks)),
      cancellable_(g_cancellable_new()),
      self_(std::make_shared<HostRegistration*>(this)) {
  // The watch callbacks get this as user data with no destroy notify, so the destructor's unwatch
  // is what keeps them off a destroyed object.
  watch_ = g_bus_watch_name(
      G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection* bus, const gchar*, const gchar*, gpointer self) {
        static_cast<HostRegistration*>(self)->appeared(bus);
      },
      [](GDBusConnection*, const gchar*, gpointer self) { static_cast<HostRegistration*>(self)->vanished(); }, this,
      nullptr);
}

HostRegistration::~HostRegistration() {
  g_bus_unwatch_name(watch_);
  // Cancelling before the unref makes each pending call finish with G_IO_ERROR_CANCELLED, which
  // the callbacks read as gone and skip the object.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (bus_ != nullptr) g_object_unref(bus_);
}

void HostRegistration::appeared(GDBusConnection* bus) {
  // A host may appear again while the previous connection is still held; that reference is dropped
  // first, and the look budget starts over at kLooks.
  if (bus_ != nullptr) g_object_unref(bus_);
  bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  looks_left_ = kLooks;
  look();
}

void HostRegistration::vanished() {
  // Clearing bus_ makes any look or request already on its way end without effect.
  if (bus_ == nullptr) return;
  g_object_unref(bus_);
  bus_ = nullptr;
}

// Asks the item for its id through the bus, as the host will: an answer means the library serves it.
void HostRegistration::look() {
  if (bus_ == nullptr || looks_left_ == 0 || hooks_.shown()) return;
  --looks_left_;
  g_dbus_connection_call(
      bus_, g_dbus_connection_get_unique_name(bus_), item_path_.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kItemInterface, "Id"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer self) {
        bool gone = false;
        const bool answered = call_succeeded(source, result, gone);
        if (!gone) static_cast<HostRegistration*>(self)->looked(answered);
      },
      this);
}

void HostRegistration::looked(bool item_answers) {
  if (bus_ == nullptr || hooks_.shown()) return;
  if (!item_answers) {
    // The later look locks the weak pointer first; it fails once self_ died with the object, so a
    // destroyed registration is never touched.
    std::weak_ptr<HostRegistration*> alive = self_;
    hooks_.look_again_later([alive] {
      if (auto self = alive.lock()) (*self)->look();
    });
    return;
  }
  g_dbus_connection_call(
      bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", item_path_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer self) {
        bool gone = false;
        const bool taken = call_succeeded(source, result, gone);
        if (!gone) static_cast<HostRegistration*>(self)->asked(taken);
      },
      this);
}

void HostRegistration::asked(bool taken) {
  // A host that vanished while the request was in flight does not count as showing the item.
  if (taken && bus_ != nullptr) hooks_.on_shown();
}

}  // namespace velmora::shell::gtk
