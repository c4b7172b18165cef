/*
 * Opens GTK's display once per process and, on success, decodes the embedded PNG into a pixbuf set
 * as every window's default icon.
 */
#include "shell/gtk/display.hpp"

#include <gtk/gtk.h>

#include "shell/assets/asset.hpp"

namespace velmora::shell::gtk {
namespace {

void set_default_icon() {
  const auto png = assets::app_icon_png();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
  } else {
    // A failed write still needs the loader closed before it is released; that close's error is
    // ignored.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

}  // namespace

Status open_display() {
  // The lambda runs once; a failed open is remembered too, so later calls return the same error
  // without trying again.
  static const bool opened = [] {
    // The window class desktops group the windows under.
    if (g_get_prgname() == nullptr) g_set_prgname("velmora");
    if (!gtk_init_check(nullptr, nullptr)) return false;
    set_default_icon();
    return true;
  }();
  if (!opened) return AppError::internal("couldn't open a display for the window");
  return {};
}

}  // namespace velmora::shell::gtk
