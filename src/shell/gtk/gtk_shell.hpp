#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/shell.hpp"
#include "util/result.hpp"

namespace velmora::shell::gtk {

// The longest the shell, as its pages close, waits for a web engine that keeps working at saving the
// storage.
inline constexpr std::chrono::seconds kStorageSaveLimit{60};

struct GtkShellOptions {
  std::string version;             // what window.velmora.version reads
  std::string site_host;           // what window.velmora.siteHost reads: the product site's host name
  std::filesystem::path data_dir;  // the pages' storage and caches; empty: kept in memory only
  bool developer_tools = false;    // inspector, context menu, console messages on standard output
};

// The window shell on GTK 3 and WebKitGTK: every window shows the embedded web UI from
// velmora://app/ with the bridge of docs/bridge.md. Besides post(), emit() and quit(), main thread only.
// Threads that may call post(), emit() or quit() must be stopped before the shell is destroyed.
// close_pages() turns the default main loop until the web engine has saved what the pages stored up to
// then, for as long as the engine works at it and kStorageSaveLimit at most; destruction does the same
// when close_pages() did not run, without calling any handler meanwhile.
class GtkShell final : public Shell {
 public:
  class Core;
  explicit GtkShell(std::shared_ptr<Core> core);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  void set_command_handler(CommandHandler handler) override;
  void set_close_handler(CloseHandler handler) override;
  void post(std::function<void()> fn) override;
  void emit(std::string event, std::string payload_json) override;
  bool create_window(const WindowSpec& spec) override;
  bool has_window(std::string_view label) const override;
  bool show_window(std::string_view label) override;
  bool hide_window(std::string_view label) override;
  bool unminimize_window(std::string_view label) override;
  bool focus_window(std::string_view label) override;
  bool close_window(std::string_view label) override;
  void close_pages(CommandFilter still_served) override;
  bool is_visible(std::string_view label) const override;
  std::string window_title(std::string_view label) const override;
  Status open_url(const std::string& url) override;
  int run() override;
  void quit(int code) override;

  // Runs a script in the window's page without waiting for it; false when there is no such window.
  bool evaluate_script(std::string_view label, const std::string& script);
  // Called each time a window's page has finished loading, with the window's label.
  void set_load_handler(std::function<void(std::string_view label)> handler);

 private:
  std::shared_ptr<Core> core_;
};

// Opens the display and builds the shell; an Internal error when there is no display to open (the
// client reports it and exits instead of crashing).
Result<std::unique_ptr<GtkShell>> make_gtk_shell(GtkShellOptions options);

}  // namespace velmora::shell::gtk
