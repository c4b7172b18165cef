#pragma once
#include <gio/gio.h>

namespace velmora::test::indicator_bus_gate {

// Holds back the session bus that Ayatana AppIndicator asks for to keep as its own, so that a test can
// let an indicator see the tray host before it has that bus: the order a busy machine brings about
// now and then. It works by standing in for g_bus_get and g_dbus_proxy_new in the program it is linked
// into, passing every call but the indicator's through; link it into no program but its test's.

// From now on, the indicator's requests for its bus wait for release().
void hold();
// Asks for the held requests now; their answers come on this thread's main loop as usual.
void release();
// Whether an answer asked for by release() has reached the indicator.
bool delivered();
// How often the indicator has asked for a proxy of the tray host, which it does on seeing it appear.
int host_proxy_requests();

// What the stand-ins do (indicator_bus_gate.cpp).
void bus_requested(GBusType type, GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data);
void proxy_requested(GAsyncReadyCallback callback);

}  // namespace velmora::test::indicator_bus_gate
