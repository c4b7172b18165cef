/*
 * Stands in for the desktop's tray watcher on the session bus, so that the client's tray item
 * registers with it, and then reads and clicks that item's menu the way a panel would. The
 * constructor starts a thread with its own main context, which registers the watcher object and
 * asks for the watcher's well-known name; the constructor returns only once the bus has granted or
 * refused that name. The registered item is shared between threads under `mutex_`. The queries
 * make blocking calls from the caller's thread on the same connection. The destructor quits the
 * thread's loop and joins it.
 */
#include "e2e/tray_host/tray_host.hpp"

#include <condition_variable>

namespace velmora::test {
namespace {

// Introspection data for the watcher; only its first interface is registered, so the handlers
// below answer for these methods and properties alone.
constexpr const char* kWatcherXml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
</interface></node>)";

}  // namespace

TrayHost::TrayHost() {
  info_ = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // On failure no thread starts, so `thread_` is not joinable, the destructor skips the join, and
  // no item is ever recorded.
  if (!bus_ || !info_) return;
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  // These live on the constructor's stack and the thread captures them by reference; that holds
  // because the constructor waits for `ready` before returning, and the thread touches them only
  // up to that point.
  std::mutex started_mutex;
  std::condition_variable started;
  bool ready = false;
  thread_ = std::thread([&] {
    // Calls to the watcher are served on this thread's context.
    g_main_context_push_thread_default(context_);
    // Static so the table outlives the registration, which keeps a pointer to it.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer self) {
          auto* host = static_cast<TrayHost*>(self);
          // Only this method records anything; a later registration replaces the earlier one, and
          // every other call gets an empty reply.
          if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* path = nullptr;
            g_variant_get(params, "(&s)", &path);
            std::lock_guard lock(host->mutex_);
            // The argument may be an object path or a bus name. When it is not a path, the item is
            // taken to be at /StatusNotifierItem on the caller's own connection, so ":1.42" from
            // sender ":1.42" gives {":1.42", "/StatusNotifierItem"}.
            host->item_ = Item{sender, path[0] == '/' ? path : "/StatusNotifierItem"};
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
           gpointer) -> GVariant* {
          // Claims a host is present so the client shows its item. Version 0 is reported, and any
          // other property, the registered-items list among them, is returned as an empty string
          // array.
          if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
          if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
          return g_variant_new_strv(nullptr, 0);
        },
        nullptr,
        {}};
    registration_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", info_->interfaces[0], &vtable,
                                                      this, nullptr, nullptr);
    // Both callbacks quit the first loop run, so the constructor is released whether the name was
    // acquired or lost.
    owner_ = g_bus_own_name_on_connection(
        bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) {
          auto* host = static_cast<TrayHost*>(self);
          host->owned_ = true;
          g_main_loop_quit(host->loop_);
        },
        [](GDBusConnection*, const gchar*, gpointer self) { g_main_loop_quit(static_cast<TrayHost*>(self)->loop_); },
        this, nullptr);
    // The first run ends once the bus has answered for the name; the constructor waits for it.
    g_main_loop_run(loop_);
    {
      std::lock_guard lock(started_mutex);
      ready = true;
    }
    started.notify_one();
    // The second run happens only when the name was owned. It serves calls until the destructor
    // quits it; otherwise the thread goes straight to cleanup.
    if (owned_) g_main_loop_run(loop_);
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_, registration_);
    // Dispatches whatever the unown and unregister left pending on this context, without blocking,
    // before the context is released.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
  });
  std::unique_lock lock(started_mutex);
  started.wait(lock, [&] { return ready; });
}

TrayHost::~TrayHost() {
  if (thread_.joinable()) {
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }
  // Released only after the join, once the thread no longer uses them.
  if (loop_) g_main_loop_unref(loop_);
  if (context_) g_main_context_unref(context_);
  if (bus_) g_object_unref(bus_);
  if (info_) g_dbus_node_info_unref(info_);
}

bool TrayHost::has_item() const { return item().has_value(); }

std::optional<TrayHost::Item> TrayHost::item() const {
  std::lock_guard lock(mutex_);
  return item_;
}

// Reads the item's Menu property. The reply is a variant-wrapped object path; on failure, or after
// the 10-second timeout, nullopt is returned.
std::optional<std::string> TrayHost::menu_path(const Item& item) const {
  GVariant* reply =
      g_dbus_connection_call_sync(bus_, item.bus_name.c_str(), item.path.c_str(), "org.freedesktop.DBus.Properties",
                                  "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  if (!reply) return std::nullopt;
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  std::string path = g_variant_get_string(boxed, nullptr);
  g_variant_unref(boxed);
  g_variant_unref(reply);
  return path;
}

// GetLayout from the root (id 0) at full depth (-1) with no property filter. Only the root's
// direct children are read, and an entry without a label is skipped. An empty list is returned
// when the call fails.
std::vector<std::pair<int, std::string>> TrayHost::entries(const Item& item, const std::string& menu) const {
  std::vector<std::pair<int, std::string>> out;
  GVariant* layout =
      g_dbus_connection_call_sync(bus_, item.bus_name.c_str(), menu.c_str(), "com.canonical.dbusmenu", "GetLayout",
                                  g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  if (!layout) return out;
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    g_variant_get_child(child, 0, "i", &id);
    GVariant* props = g_variant_get_child_value(child, 1);
    const gchar* label = nullptr;
    if (g_variant_lookup(props, "label", "&s", &label)) out.emplace_back(id, label);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(layout);
  return out;
}

std::vector<std::string> TrayHost::labels() const {
  std::vector<std::string> out;
  auto registered = item();
  if (!registered) return out;
  auto menu = menu_path(*registered);
  if (!menu) return out;
  for (auto& [id, label] : entries(*registered, *menu)) out.push_back(label);
  return out;
}

// Asks the item for its secondary activation at (0, 0); true only if the call got a reply.
bool TrayHost::activate_secondary() const {
  auto registered = item();
  if (!registered) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, registered->bus_name.c_str(), registered->path.c_str(), "org.kde.StatusNotifierItem", "SecondaryActivate",
      g_variant_new("(ii)", 0, 0), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

// Sends "clicked" to the first top-level entry whose label matches exactly. False when there is no
// item, no menu or no match, or when the call fails.
bool TrayHost::click(const std::string& label) const {
  auto registered = item();
  if (!registered) return false;
  auto menu = menu_path(*registered);
  if (!menu) return false;
  for (auto& [id, text] : entries(*registered, *menu)) {
    if (text != label) continue;
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, registered->bus_name.c_str(), menu->c_str(), "com.canonical.dbusmenu",
                                    "Event", g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
  }
  return false;
}

}  // namespace velmora::test
