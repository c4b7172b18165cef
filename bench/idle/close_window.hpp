#pragma once

namespace velmora::bench {

// Sends the window what the window manager sends when the user closes it (WM_DELETE_WINDOW).
// Xlib's names clash with the project's (Status, None), so they stay in their own file.
bool ask_to_close(unsigned long window);

}  // namespace velmora::bench
