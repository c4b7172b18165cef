#pragma once
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace velmora::shell {

// A shell without windows on screen, for tests: it keeps the windows' state, records every event and
// opened address, and runs posted work on whichever thread calls run() or drain().
class HeadlessShell final : public Shell {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };
  struct WindowState {
    WindowSpec spec;
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    std::string title;
  };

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
  // Runs what the pages send meanwhile (when_pages_close), then the windows go.
  void close_pages(CommandFilter still_served) override;
  bool is_visible(std::string_view label) const override;
  std::string window_title(std::string_view label) const override;
  Status open_url(const std::string& url) override;
  int run() override;
  void quit(int code) override;

  // Test side: what the page would do.
  // Calls a command as the window would and waits for its answer, running posted work meanwhile.
  // During close_pages() a command its filter refuses is answered as the closing shell does.
  CommandAnswer invoke(const std::string& command, const std::string& args_json = "{}",
                       const std::string& window = "main");
  // A close request of the window (title bar); returns whether the window stays open.
  bool request_close(const std::string& label);
  // The user minimised the window.
  void minimize(std::string_view label);
  // Runs posted work until the queue is empty.
  void drain();
  // What the pages send while the next close_pages() waits for them: `send` calls invoke() there.
  void when_pages_close(std::function<void()> send);

  std::vector<Event> events() const;
  std::vector<Event> events_named(std::string_view name) const;
  void clear_events();
  std::vector<std::string> opened_urls() const;
  std::optional<WindowState> window(std::string_view label) const;
  // Makes open_url fail with the text.
  void fail_open_url(std::optional<std::string> error);

 private:
  bool run_one(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<Event> events_;
  std::vector<std::string> urls_;
  std::map<std::string, WindowState, std::less<>> windows_;
  std::optional<std::string> open_url_error_;
  std::optional<int> exit_code_;
  bool closed_ = false;  // by close_pages
  std::function<void()> pages_last_words_;
  CommandFilter still_served_;  // set while close_pages() runs
  CommandHandler command_handler_;
  CloseHandler close_handler_;
};

}  // namespace velmora::shell
