// The tray on a session bus: quiet without a StatusNotifier host, and, with a small stand-in watcher on
// the bus, a registered item whose exported menu can be read and clicked as a desktop would.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "e2e/gtk_shell/gtk_test_loop.hpp"
#include "shell/gtk/gtk_tray.hpp"
#include "support/temp_dir.hpp"

namespace velmora::shell::gtk {
namespace {

using test::pump_until;

std::vector<TrayItem> menu_items() {
  return {{"status", "Not connected", false, false},
          {"toggle", "Connect", true, true},
          {"open", "Open velmora", true, false},
          {"quit", "Quit velmora", true, true}};
}

TEST(GtkTray, QuietWithoutTrayHost) {
  TempDir dir;
  auto tray = make_gtk_tray(GtkTrayOptions{.icon_dir = dir.path()});
  ASSERT_TRUE(tray) << tray.error().message();
  std::vector<std::string> clicked;
  (*tray)->set_menu(menu_items(), [&](std::string_view id) { clicked.emplace_back(id); });
  (*tray)->set_item_text("status", "Connected · Tokyo");
  (*tray)->set_item_enabled("toggle", false);
  (*tray)->set_item_text("no-such-item", "ignored");
  (*tray)->set_tooltip("velmora: Connected");
  (*tray)->set_activate_handler([] {});
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_FALSE((*tray)->shown_by_host());
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "velmora.png"));
  EXPECT_TRUE(clicked.empty());
}

// A minimal org.kde.StatusNotifierWatcher that records the item that registers.
class FakeWatcher {
 public:
  FakeWatcher() {
    info_ = g_dbus_node_info_new_for_xml(R"(<node><interface name="org.kde.StatusNotifierWatcher">
        <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
        <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
        <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
        <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
        <property name="ProtocolVersion" type="i" access="read"/>
        <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
      </interface></node>)",
                                         nullptr);
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer self) {
          auto* watcher = static_cast<FakeWatcher*>(self);
          if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* path = nullptr;
            g_variant_get(params, "(&s)", &path);
            watcher->item_bus_name_ = sender;
            watcher->item_path_ = path[0] == '/' ? path : "/StatusNotifierItem";
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
           gpointer) -> GVariant* {
          if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
          if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
          return g_variant_new_strv(nullptr, 0);
        },
        nullptr,
        {}};
    registration_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", info_->interfaces[0], &vtable,
                                                      this, nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(
        bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeWatcher*>(self)->owned_ = true; }, nullptr,
        this, nullptr);
  }
  ~FakeWatcher() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_, registration_);
    g_object_unref(bus_);
    g_dbus_node_info_unref(info_);
  }

  GDBusConnection* bus() const { return bus_; }
  bool owned_ = false;
  std::string item_bus_name_;
  std::string item_path_;

 private:
  GDBusNodeInfo* info_;
  GDBusConnection* bus_;
  guint registration_ = 0;
  guint owner_ = 0;
};

// A blocking call made off the main thread, so the main loop keeps serving the item meanwhile.
GVariant* call_off_main(GDBusConnection* bus, const std::string& name, const std::string& path, const char* interface,
                        const char* method, GVariant* params) {
  GVariant* result = nullptr;
  std::atomic<bool> done = false;
  std::thread caller([&] {
    result = g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), interface, method, params, nullptr,
                                         G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    done = true;
    g_main_context_wakeup(nullptr);
  });
  pump_until([&] { return done.load(); });
  caller.join();
  return result;
}

// The id of the exported menu entry with this label, from a GetLayout reply.
std::optional<int> entry_id(GVariant* layout, const std::string& label) {
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  std::optional<int> found;
  for (gsize i = 0; i < g_variant_n_children(children) && !found; ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    props = g_variant_get_child_value(child, 1);
    const gchar* text = nullptr;
    if (g_variant_lookup(props, "label", "&s", &text) && label == text) found = id;
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  return found;
}

TEST(GtkTray, MenuIsExportedAndClickableThroughTheHost) {
  FakeWatcher watcher;
  ASSERT_TRUE(pump_until([&] { return watcher.owned_; }));

  TempDir dir;
  auto made = make_gtk_tray(GtkTrayOptions{.icon_dir = dir.path()});
  ASSERT_TRUE(made) << made.error().message();
  auto& tray = *made;
  std::vector<std::string> clicked;
  int activations = 0;
  tray->set_menu(menu_items(), [&](std::string_view id) { clicked.emplace_back(id); });
  tray->set_activate_handler([&] { ++activations; });
  tray->set_item_text("quit", "Выход");
  ASSERT_TRUE(pump_until([&] { return !watcher.item_bus_name_.empty() && tray->shown_by_host(); }));

  GVariant* menu_prop =
      call_off_main(watcher.bus(), watcher.item_bus_name_, watcher.item_path_, "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
  ASSERT_NE(menu_prop, nullptr);
  GVariant* boxed = nullptr;
  g_variant_get(menu_prop, "(v)", &boxed);
  const std::string menu_path = g_variant_get_string(boxed, nullptr);
  g_variant_unref(boxed);
  g_variant_unref(menu_prop);

  GVariant* layout = call_off_main(watcher.bus(), watcher.item_bus_name_, menu_path, "com.canonical.dbusmenu",
                                   "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(layout, nullptr);
  auto quit_id = entry_id(layout, "Выход");
  auto toggle_id = entry_id(layout, "Connect");
  EXPECT_TRUE(entry_id(layout, "Not connected").has_value());
  g_variant_unref(layout);
  ASSERT_TRUE(quit_id && toggle_id);

  for (int id : {*toggle_id, *quit_id}) {
    GVariant* reply = call_off_main(watcher.bus(), watcher.item_bus_name_, menu_path, "com.canonical.dbusmenu", "Event",
                                    g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (reply) g_variant_unref(reply);
  }
  ASSERT_TRUE(pump_until([&] { return clicked.size() == 2; }));
  EXPECT_EQ(clicked, (std::vector<std::string>{"toggle", "quit"}));

  // A middle click on the icon stands for activating it.
  GVariant* reply = call_off_main(watcher.bus(), watcher.item_bus_name_, watcher.item_path_,
                                  "org.kde.StatusNotifierItem", "SecondaryActivate", g_variant_new("(ii)", 0, 0));
  if (reply) g_variant_unref(reply);
  ASSERT_TRUE(pump_until([&] { return activations == 1; }));
  EXPECT_EQ(clicked.size(), 2u);
}

}  // namespace
}  // namespace velmora::shell::gtk
