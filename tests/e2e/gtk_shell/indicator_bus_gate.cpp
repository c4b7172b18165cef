/*
 * Stands in for g_bus_get and g_dbus_proxy_new so a test can delay the indicator's bus and count
 * its host proxies. While a hold is on, a bus request whose callback lives in the indicator
 * library is queued rather than made. release() then makes each queued request with a wrapping
 * callback that forwards the answer and marks it delivered. Every other call goes straight to the
 * library's own function.
 */
#include "e2e/gtk_shell/indicator_bus_gate.hpp"

#include <dlfcn.h>
#include <gio/gio.h>

#include <cstring>
#include <utility>
#include <vector>

namespace velmora::test::indicator_bus_gate {
namespace {

// The arguments of one g_bus_get call, kept so the held call can later be made unchanged.
struct Request {
  GBusType type;
  GCancellable* cancellable;
  GAsyncReadyCallback callback;
  gpointer user_data;
};

// Touched on the main thread only: the indicator asks for its bus and its proxies there.
bool holding = false;
bool answered = false;
int proxy_requests = 0;
std::vector<Request> held;

// Tells the indicator's calls from others by the shared object that holds the callback's code; an
// address dladdr cannot place counts as not the indicator's.
bool from_indicator(GAsyncReadyCallback callback) {
  Dl_info info{};
  return dladdr(reinterpret_cast<void*>(callback), &info) != 0 && info.dli_fname != nullptr &&
         std::strstr(info.dli_fname, "libayatana-appindicator") != nullptr;
}

template <class F>
F* library_function(const char* name) {
  return reinterpret_cast<F*>(dlsym(RTLD_NEXT, name));
}

void ask_library(const Request& request) {
  library_function<decltype(g_bus_get)>("g_bus_get")(request.type, request.cancellable, request.callback,
                                                     request.user_data);
}

}  // namespace

void hold() { holding = true; }

void release() {
  holding = false;
  for (const auto& request : std::exchange(held, {})) {
    ask_library({request.type, request.cancellable,
                 [](GObject* source, GAsyncResult* result, gpointer data) {
                   // The heap copy made below carries the indicator's callback and data; it is
                   // freed here, once, after the answer is forwarded.
                   auto* original = static_cast<Request*>(data);
                   original->callback(source, result, original->user_data);
                   answered = true;
                   delete original;
                 },
                 new Request(request)});
  }
}

bool delivered() { return answered; }

int host_proxy_requests() { return proxy_requests; }

void bus_requested(GBusType type, GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data) {
  // Requests made outside a hold, or by anyone but the indicator, pass through at once.
  if (holding && from_indicator(callback)) {
    held.push_back({type, cancellable, callback, user_data});
    return;
  }
  ask_library({type, cancellable, callback, user_data});
}

void proxy_requested(GAsyncReadyCallback callback) {
  if (from_indicator(callback)) ++proxy_requests;
}

}  // namespace velmora::test::indicator_bus_gate

// The stand-ins: an executable's own definition comes before the library's for every caller.
extern "C" void g_bus_get(GBusType type, GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data) {
  velmora::test::indicator_bus_gate::bus_requested(type, cancellable, callback, user_data);
}

extern "C" void g_dbus_proxy_new(GDBusConnection* connection, GDBusProxyFlags flags, GDBusInterfaceInfo* info,
                                 const gchar* name, const gchar* object_path, const gchar* interface_name,
                                 GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data) {
  // Counted before forwarding, so the count rises even for a call the library then rejects for a
  // missing connection.
  velmora::test::indicator_bus_gate::proxy_requested(callback);
  velmora::test::indicator_bus_gate::library_function<decltype(g_dbus_proxy_new)>("g_dbus_proxy_new")(
      connection, flags, info, name, object_path, interface_name, cancellable, callback, user_data);
}
