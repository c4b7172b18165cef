#pragma once
#include "util/result.hpp"

namespace velmora::shell::gtk {

// Initialises GTK once per process; an Internal error when no display can be opened. Also sets the
// application icon as every window's default icon.
Status open_display();

}  // namespace velmora::shell::gtk
