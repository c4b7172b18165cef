/*
 * Boxes the callable on the heap for a one-shot idle source at default priority; the destroy
 * notify frees the box whether or not it ran.
 */
#include "shell/gtk/main_thread.hpp"

#include <glib.h>

namespace velmora::shell::gtk {

void post_to_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace velmora::shell::gtk
