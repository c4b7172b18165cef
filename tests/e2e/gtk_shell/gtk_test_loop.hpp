#pragma once
#include <glib.h>

#include <functional>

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

}  // namespace velmora::test
