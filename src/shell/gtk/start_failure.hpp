#pragma once
#include <string>

namespace velmora::shell::gtk {

// Shows why the client cannot start in an error dialog and returns once the user has closed it. A
// client started from a menu or at log-in has no terminal: without this the reason would reach no one.
// Nothing is shown without a display, or when VELMORA_NO_FAILURE_DIALOG is set (tests and scripts
// that start the client to see it refuse). Main thread.
void show_start_failure(const std::string& reason);

}  // namespace velmora::shell::gtk
