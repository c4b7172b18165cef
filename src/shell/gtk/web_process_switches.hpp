#pragma once

#include <cstdlib>

namespace velmora::shell::gtk {

// Call while the program is the only thread, before the first web view. The bare-view floor the
// benchmarks compare the client with calls it too, so the two differ only by what the client does.
inline void set_web_process_switches() {
  // The web view's memory-pressure monitor reads the system's memory files a byte per call every few
  // seconds for the life of the client (most of the CPU time of a client left in the tray), only to have
  // the web processes drop caches when memory runs short; this one page's caches are small.
  ::setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0);  // NOLINT(concurrency-mt-unsafe)
  // The web processes inherit this. Their script engine marks with a helper thread per core besides its
  // own (seven on eight cores), and the batch wakes a few hundred times in the seconds after each
  // collection, even of this page's heap of two or three megabytes, small enough for one thread to mark.
  ::setenv("JSC_numberOfGCMarkers", "1", 0);  // NOLINT(concurrency-mt-unsafe)
}

}  // namespace velmora::shell::gtk
