#pragma once
#include <glib.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

namespace velmora::test {

// Turns the default main loop until done() holds. The guard only keeps a broken build from hanging
// the run: it is far above any expected wait and reaching it fails the calling test.
inline bool pump_until(const std::function<bool()>& done, unsigned guard_seconds = 60) {
  bool expired = false;
  guint guard = g_timeout_add_seconds(
      guard_seconds,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(guard);
  return !expired;
}

// Turns the default main loop until `check` holds, turning it again at once whenever it does not: for a
// state that is read (over the bus, say) rather than told by an event of this loop. The guard is
// pump_until's.
inline bool pump_until_read(const std::function<bool()>& check, unsigned guard_seconds = 60) {
  return pump_until(
      [&] {
        if (check()) return true;
        g_main_context_wakeup(nullptr);
        return false;
      },
      guard_seconds);
}

// Runs `call` on a thread of its own while the default main loop turns, so that a blocking call the
// loop must answer (a D-Bus call to an object served on this thread) completes; what it returned.
template <class Call>
auto off_main(Call call) -> decltype(call()) {
  std::optional<decltype(call())> result;
  std::atomic<bool> done = false;
  std::thread caller([&] {
    result = call();
    done = true;
    g_main_context_wakeup(nullptr);
  });
  pump_until([&] { return done.load(); });
  caller.join();
  return std::move(*result);
}

}  // namespace velmora::test
