/*
 * Returns at once when VELMORA_NO_FAILURE_DIALOG is set or no display opens; otherwise it runs a
 * modal, centered error dialog with the reason and destroys it.
 */
#include "shell/gtk/start_failure.hpp"

#include <gtk/gtk.h>

#include "shell/gtk/display.hpp"
#include "util/environment.hpp"

namespace velmora::shell::gtk {

void show_start_failure(const std::string& reason) {
  if (environment_variable("VELMORA_NO_FAILURE_DIALOG")) return;
  if (!open_display()) return;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                             "velmora cannot start");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", reason.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "velmora");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(dialog));
  // Pending events are run afterwards so the destroyed dialog's work is done before the caller
  // continues.
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace velmora::shell::gtk
