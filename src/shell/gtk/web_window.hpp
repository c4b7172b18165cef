#pragma once
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "shell/gtk/bridge_message.hpp"
#include "shell/shell.hpp"

namespace velmora::shell::gtk {

// What a window asks of the shell that owns it. Called on the main thread.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual void window_invoked(const std::string& label, InvokeMessage message, CommandReply reply) = 0;
  // A close request (title bar, the bridge, the page's window.close()); arrives on a later turn of the
  // loop, never inside a WebKit or GTK signal, so the shell may destroy the window.
  virtual void window_close_requested(const std::string& label) = 0;
  // The window was destroyed by something other than the shell.
  virtual void window_destroyed(const std::string& label) = 0;
  virtual void window_loaded(const std::string& label) = 0;
  // Runs fn on a later turn of the loop while the host still exists.
  virtual void defer(std::function<void()> fn) = 0;
};

struct WebWindowOptions {
  std::string version;
  std::string site_host;
  bool developer_tools = false;
};

// One top-level window holding a web view of the application's pages, with the bridge injected.
// Main thread only. Destroying the object destroys the window.
class WebWindow {
 public:
  WebWindow(WindowHost& host, WebKitWebContext* context, const WindowSpec& spec, const WebWindowOptions& options);
  ~WebWindow();
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  const std::string& label() const { return label_; }
  void show();
  void hide();
  void unminimize();
  void focus();
  bool visible() const;
  std::string title() const;
  void evaluate(const std::string& script);
  WebKitWebView* view() const { return view_; }

 private:
  void on_message(std::string_view json_text, CommandReply reply);
  void on_page_ended(WebKitWebView* view, int reason);
  void request_close();
  void begin_drag();

  WindowHost& host_;
  std::string label_;
  bool developer_tools_;
  bool destroyed_ = false;
  int reloads_left_ = 3;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
};

}  // namespace velmora::shell::gtk
