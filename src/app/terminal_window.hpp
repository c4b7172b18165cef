#pragma once
#include <boost/asio/awaitable.hpp>

#include "shell/shell.hpp"
#include "util/result.hpp"

namespace velmora {

class AppHandle;

// The troubleshooting window as the terminal page needs it.
shell::WindowSpec terminal_window_spec();

// Opens (or raises: unminimised, shown, focused) the troubleshooting window, or closes it. The window
// operations run on the main thread; the caller waits without blocking its own.
boost::asio::awaitable<Status> show_terminal(const AppHandle& app, bool on);

}  // namespace velmora
