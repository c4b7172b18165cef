/*
 * Reads an application's window as a flat list of Elements by walking its accessibility tree over
 * D-Bus. Bus opens a private connection to the accessibility bus and asks each node for its role,
 * name, state, text and extents with blocking calls. collect records nodes depth first, parents
 * before children, so the find helpers return the first match in tree order. ScreenReader keeps
 * one Bus between reads and drops it whenever a read finds nothing, so the next read connects
 * again.
 */
#include "e2e/real_client/screen_reader.hpp"

#include <atspi/atspi.h>
#include <gio/gio.h>

#include <algorithm>

namespace velmora::e2e {
namespace {

// A bit index into the first word of GetState's bitset, not a mask.
constexpr unsigned kStateEnabled = ATSPI_STATE_ENABLED;
constexpr unsigned kScreenCoordinates = ATSPI_COORD_TYPE_SCREEN;
// Every call gives up after 5 s, so a stalled application cannot hang a read.
constexpr int kCallLimitMs = 5000;

// A remote accessible object: the bus name of its owner and its object path.
struct Node {
  std::string bus_name;
  std::string path;
};

// Plain calls on a connection of our own (libatspi is used for names only): no event is ever
// dispatched while a call waits, so a read cannot re-enter itself the way libatspi's cache does.
class Bus {
 public:
  // The accessibility bus has its own address, asked of the session bus; any failure leaves
  // connection_ null, which ok() reports.
  Bus() {
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!session) return;
    GVariant* reply =
        g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                                    G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, nullptr);
    g_object_unref(session);
    if (!reply) return;
    const gchar* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    // A message-bus connection of its own, separate from the shared session connection, so no
    // other code dispatches on it.
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_variant_unref(reply);
  }
  ~Bus() {
    if (!connection_) return;
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  bool ok() const { return connection_ && !g_dbus_connection_is_closed(connection_); }

  // Returns null on any error, timeout or reply of another type; every caller treats null as no
  // answer.
  GVariant* call(const Node& node, const char* interface, const char* method, GVariant* args,
                 const char* reply_type) const {
    return g_dbus_connection_call_sync(connection_, node.bus_name.c_str(), node.path.c_str(), interface, method, args,
                                       G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr,
                                       nullptr);
  }

  std::string text_of(const Node& node, const char* interface, const char* method, GVariant* args = nullptr) const {
    GVariant* reply = call(node, interface, method, args, "(s)");
    // A failed call gives an empty string, the same as an empty text.
    if (!reply) return {};
    const gchar* text = nullptr;
    g_variant_get(reply, "(&s)", &text);
    std::string out = text;
    g_variant_unref(reply);
    return out;
  }

  std::string name(const Node& node) const {
    GVariant* reply = call(node, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.a11y.atspi.Accessible", "Name"), "(v)");
    if (!reply) return {};
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // A Name that is not a string reads as empty.
    std::string out = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "";
    g_variant_unref(value);
    g_variant_unref(reply);
    return out;
  }

  std::vector<std::string> interfaces(const Node& node) const {
    std::vector<std::string> out;
    GVariant* reply = call(node, "org.a11y.atspi.Accessible", "GetInterfaces", nullptr, "(as)");
    if (!reply) return out;
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    g_variant_get(reply, "(as)", &iter);
    while (g_variant_iter_next(iter, "&s", &name)) out.emplace_back(name);
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return out;
  }

  // Child by child: an embedded page (another process) is only reached through GetChildAtIndex.
  std::vector<Node> children(const Node& node) const {
    std::vector<Node> out;
    GVariant* reply = call(node, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.a11y.atspi.Accessible", "ChildCount"), "(v)");
    if (!reply) return out;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // A missing or non-int32 count reads as zero children.
    const gint32 count = g_variant_is_of_type(value, G_VARIANT_TYPE_INT32) ? g_variant_get_int32(value) : 0;
    g_variant_unref(value);
    g_variant_unref(reply);
    for (gint32 i = 0; i < count; ++i) {
      GVariant* child = call(node, "org.a11y.atspi.Accessible", "GetChildAtIndex", g_variant_new("(i)", i), "((so))");
      // A child that fails to answer is skipped; its siblings are still read.
      if (!child) continue;
      const gchar* bus_name = nullptr;
      const gchar* path = nullptr;
      g_variant_get(child, "((&s&o))", &bus_name, &path);
      out.push_back({bus_name, path});
      g_variant_unref(child);
    }
    return out;
  }

  // The role's name as a screen reader says it; the page's nodes leave GetRoleName empty, so the
  // number is asked and named here.
  std::string role(const Node& node) const {
    GVariant* reply = call(node, "org.a11y.atspi.Accessible", "GetRole", nullptr, "(u)");
    if (!reply) return {};
    guint32 number = 0;
    g_variant_get(reply, "(u)", &number);
    g_variant_unref(reply);
    // atspi_role_get_name only maps the number to a name; it makes no call on the bus.
    gchar* name = atspi_role_get_name(static_cast<AtspiRole>(number));
    std::string out = name ? name : "";
    g_free(name);
    return out;
  }

  bool enabled(const Node& node) const {
    GVariant* reply = call(node, "org.a11y.atspi.Accessible", "GetState", nullptr, "(au)");
    if (!reply) return false;
    GVariantIter* iter = nullptr;
    guint32 word = 0;
    g_variant_get(reply, "(au)", &iter);
    // Only the first 32-bit word is read, which holds the enabled bit; an empty set counts as
    // disabled.
    bool first = g_variant_iter_next(iter, "u", &word);
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return first && (word & (1u << kStateEnabled)) != 0;
  }

  void extents(const Node& node, Element& element) const {
    GVariant* reply =
        call(node, "org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", kScreenCoordinates), "((iiii))");
    // On failure the element keeps its default extents.
    if (!reply) return;
    g_variant_get(reply, "((iiii))", &element.x, &element.y, &element.width, &element.height);
    g_variant_unref(reply);
  }

 private:
  GDBusConnection* connection_ = nullptr;
};

// Pre-order: each node is added before its children, so outer containers come first in the list.
void collect(const Bus& bus, const Node& node, std::vector<Element>& out, int depth) {
  Element element;
  element.role = bus.role(node);
  element.name = bus.name(node);
  element.enabled = bus.enabled(node);
  const auto interfaces = bus.interfaces(node);
  auto has = [&](const char* name) {
    return std::find(interfaces.begin(), interfaces.end(), name) != interfaces.end();
  };
  // GetText over 0 to -1 asks for the whole text.
  if (has("org.a11y.atspi.Text"))
    element.text = bus.text_of(node, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, -1));
  if (has("org.a11y.atspi.Component")) bus.extents(node, element);
  out.push_back(std::move(element));
  // Past depth 64 the node is still recorded, but its children are not read.
  if (depth > 64) return;
  for (const Node& child : bus.children(node)) collect(bus, child, out, depth + 1);
}

}  // namespace

// One connection for all reads: the accessibility bus allows each user only so many.
struct ScreenReader::Connection : Bus {};

std::size_t Element::characters() const {
  std::size_t count = 0;
  // Counts UTF-8 lead bytes and skips continuation bytes, so three bullets stored in 9 bytes count
  // as 3.
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

ScreenReader::ScreenReader(std::string application) : application_(std::move(application)) {}

ScreenReader::~ScreenReader() = default;

std::vector<Element> ScreenReader::elements() const {
  std::vector<Element> out;
  // Built lazily and rebuilt once a connection closes, so one connection serves every read while
  // it lasts.
  if (!bus_ || !bus_->ok()) bus_ = std::make_unique<Connection>();
  const Bus& bus = *bus_;
  if (!bus.ok()) return out;
  const Node desktop{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
  // The desktop root lists each application; only the first one named application_ is walked.
  for (const Node& app : bus.children(desktop)) {
    if (bus.name(app) != application_) continue;
    collect(bus, app, out, 0);
    break;
  }
  // Not there yet: the next read asks on a new connection, in case this one was made before the
  // bus had its registry.
  if (out.empty()) bus_.reset();
  return out;
}

const Element* find(const std::vector<Element>& elements, std::string_view role, std::string_view name) {
  for (const auto& e : elements)
    if ((role.empty() || e.role == role) && (name.empty() || e.name == name)) return &e;
  return nullptr;
}

const Element* find_lowest(const std::vector<Element>& elements, std::string_view role) {
  const Element* lowest = nullptr;
  for (const auto& e : elements)
    if (e.role == role && (!lowest || e.y >= lowest->y)) lowest = &e;
  return lowest;
}

const Element* find_text(const std::vector<Element>& elements, std::string_view role, std::string_view text) {
  for (const auto& e : elements)
    if ((role.empty() || e.role == role) && e.text == text) return &e;
  return nullptr;
}

const Element* find_containing(const std::vector<Element>& elements, std::string_view part) {
  for (const auto& e : elements)
    if (e.text.find(part) != std::string::npos) return &e;
  return nullptr;
}

std::string describe(const std::vector<Element>& elements) {
  std::string out;
  for (const auto& e : elements) {
    out += e.role + " '" + e.name + "'";
    if (!e.text.empty()) out += " \"" + e.text + "\"";
    // One line per node: its role, name, any text, its screen position, and a mark when disabled.
    out += " at " + std::to_string(e.x) + "," + std::to_string(e.y) + (e.enabled ? "" : " (disabled)") + "\n";
  }
  return out;
}

}  // namespace velmora::e2e
