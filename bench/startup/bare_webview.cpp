// The start-up floor: a bare GTK 3 window with one WebKitGTK view loading a trivial page, reporting
// when the page has loaded the way the client does (Unix milliseconds on standard error). With
// `--hidden` the window hides once the page has loaded, as the client's closes to the tray: the idle
// floor. It starts its web view with the client's own switches (`set_web_process_switches`), so a figure
// beside it shows what the client adds, not what both leave on.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <string_view>

#include "shell/gtk/web_process_switches.hpp"

namespace {

long long unix_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer window) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::fprintf(stderr, "bare: page loaded at %lld\n", unix_millis());
  if (window) gtk_widget_hide(GTK_WIDGET(window));
}

}  // namespace

int main(int argc, char** argv) {
  velmora::shell::gtk::set_web_process_switches();
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 640);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  const bool hidden = argc > 1 && std::string_view(argv[1]) == "--hidden";
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), hidden ? window : nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>floor</title><p>floor</p>", "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
