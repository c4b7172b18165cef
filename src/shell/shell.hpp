#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/event_sink.hpp"
#include "util/result.hpp"

namespace velmora::shell {

struct WindowSpec {
  std::string label;  // "main", "terminal"
  std::string title;
  int width = 380;
  int height = 600;
  bool visible = false;    // windows are created hidden; setup decides whether main is shown
  bool decorated = false;  // the web UI draws its own title bar
  bool resizable = false;
  std::string url = "velmora://app/index.html";
  int min_width = 0;  // resizable windows: the smallest inner size; 0: the page's own
  int min_height = 0;
};

// The answer to one command call: a JSON text, or the error as a plain string (the web UI receives
// the string itself).
struct CommandAnswer {
  bool ok = true;
  std::string json;   // ok: the result as JSON text ("null" when there is none)
  std::string error;  // !ok: the error text
};
using CommandReply = std::function<void(CommandAnswer)>;

// One call of the page: the calling window's label, the command name, its arguments as JSON text.
// The handler must call `reply` exactly once, from any thread.
using CommandHandler =
    std::function<void(std::string window, std::string command, std::string args_json, CommandReply reply)>;

// Tells, by a command's name, whether the command is still carried out while the windows close at
// quit.
using CommandFilter = std::function<bool(std::string_view command)>;
// The answer to a page's command that close_pages() refuses.
inline constexpr std::string_view kQuittingError = "the application is quitting";

// Decides what a close request (title-bar close, window.close() of the page) does: return true to
// keep the window open (the handler may hide it).
using CloseHandler = std::function<bool(std::string_view label)>;

// The window shell: windows with the embedded web view, the command and event bridge, the main loop.
// Its emit() sends an event to every window. Every member but post() and emit() is called on the main
// thread.
class Shell : public runtime::EventSink {
 public:
  virtual void set_command_handler(CommandHandler handler) = 0;
  virtual void set_close_handler(CloseHandler handler) = 0;

  // Runs fn on the main loop. Thread-safe; never waits.
  virtual void post(std::function<void()> fn) = 0;

  virtual bool create_window(const WindowSpec& spec) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual bool show_window(std::string_view label) = 0;
  virtual bool hide_window(std::string_view label) = 0;
  virtual bool unminimize_window(std::string_view label) = 0;
  virtual bool focus_window(std::string_view label) = 0;
  // Closes the window without asking the close handler. When no window is left the loop ends with 0.
  virtual bool close_window(std::string_view label) = 0;
  // Closes every window at quit, while what the owner's handlers use still lives: first waits, turning
  // the loop, until what each page sent before the call has come in and its stored data is kept. A
  // page's command that comes meanwhile is carried out when `still_served` accepts its name and is
  // answered "the application is quitting" otherwise; no close or load handler is called. The loop
  // does not end for it, and no window can be made afterwards.
  virtual void close_pages(CommandFilter still_served) = 0;
  virtual bool is_visible(std::string_view label) const = 0;
  // The title the window shows now; empty when there is no such window.
  virtual std::string window_title(std::string_view label) const = 0;

  // Opens an address in the user's browser.
  virtual Status open_url(const std::string& url) = 0;

  // Runs the main loop until quit(); returns the exit code.
  virtual int run() = 0;
  // Ends the main loop with the code. Thread-safe.
  virtual void quit(int code) = 0;
};

// One item of the tray menu.
struct TrayItem {
  std::string id;
  std::string text;
  bool enabled = true;
  bool separator_before = false;
};

// The tray icon with its menu. Quiet when the desktop has no tray. Main thread only.
class Tray {
 public:
  virtual ~Tray() = default;
  virtual void set_menu(std::vector<TrayItem> items, std::function<void(std::string_view id)> on_click) = 0;
  virtual void set_item_text(std::string_view id, const std::string& text) = 0;
  virtual void set_item_enabled(std::string_view id, bool enabled) = 0;
  virtual void set_tooltip(const std::string& text) = 0;
  // The icon itself was activated (left click where the desktop supports it).
  virtual void set_activate_handler(std::function<void()> handler) = 0;
};

}  // namespace velmora::shell
