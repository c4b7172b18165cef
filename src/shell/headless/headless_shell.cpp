/*
 * Implements the Shell interface with no display, for tests. Window state lives in a map keyed by
 * label, events and opened addresses are appended to lists, and posted functions wait in a queue.
 * One mutex guards all of it, and a single condition variable wakes whoever waits in run() or
 * invoke(). Queued work runs only inside run(), drain() or invoke(), on the calling thread,
 * through run_one(). run_one() releases the mutex while a function runs, so that function may call
 * back into the shell.
 */
#include "shell/headless/headless_shell.hpp"

#include <utility>

namespace velmora::shell {

void HeadlessShell::set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }
void HeadlessShell::set_close_handler(CloseHandler handler) { close_handler_ = std::move(handler); }

// The lock covers only the push, and notify comes after it is released. notify_all is used because
// run() and any number of invoke() loops can wait on the same condition.
void HeadlessShell::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  wake_.notify_all();
}

void HeadlessShell::emit(std::string event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::move(event), std::move(payload_json)});
}

// Refused after close_pages() has set closed_. A duplicate label is also refused: emplace keeps
// the existing entry and returns false. A new window starts not minimized and not focused.
bool HeadlessShell::create_window(const WindowSpec& spec) {
  std::lock_guard lock(mutex_);
  return !closed_ && windows_.emplace(spec.label, WindowState{spec, spec.visible, false, false, spec.title}).second;
}

bool HeadlessShell::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return windows_.find(label) != windows_.end();
}

bool HeadlessShell::show_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  it->second.visible = true;
  return true;
}

// Hiding also drops focus, so a hidden window is never reported as focused.
bool HeadlessShell::hide_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  it->second.visible = false;
  it->second.focused = false;
  return true;
}

bool HeadlessShell::unminimize_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  it->second.minimized = false;
  return true;
}

// Clearing every flag before setting one keeps at most one window focused.
bool HeadlessShell::focus_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  for (auto& [_, w] : windows_) w.focused = false;
  it->second.focused = true;
  return true;
}

// Closing the last window sets exit code 0 unless quit() already chose one. The notify wakes a
// run() that is waiting, so it can return.
bool HeadlessShell::close_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  windows_.erase(it);
  if (windows_.empty() && !exit_code_) exit_code_ = 0;
  wake_.notify_all();
  return true;
}

// The filter is installed under the lock, but the last-words callback runs without it. That
// callback calls invoke(), which locks, reads still_served_ and turns the queue. The windows are
// cleared directly rather than through close_window(), so no exit code is set.
void HeadlessShell::close_pages(CommandFilter still_served) {
  std::function<void()> last_words;
  {
    std::lock_guard lock(mutex_);
    // Without a filter every command is refused meanwhile, as the real shell does.
    still_served_ = still_served ? std::move(still_served) : [](std::string_view) { return false; };
    // Taken out, so a later close_pages() runs nothing unless when_pages_close() is called again.
    last_words = std::exchange(pages_last_words_, nullptr);
  }
  if (last_words) last_words();
  std::lock_guard lock(mutex_);
  still_served_ = nullptr;
  windows_.clear();
  closed_ = true;
}

void HeadlessShell::when_pages_close(std::function<void()> send) {
  std::lock_guard lock(mutex_);
  pages_last_words_ = std::move(send);
}

bool HeadlessShell::is_visible(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.visible;
}

std::string HeadlessShell::window_title(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? std::string() : it->second.title;
}

// Ignores an unknown label silently, unlike the window calls that return bool.
void HeadlessShell::minimize(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  it->second.minimized = true;
  it->second.focused = false;
}

// While an error is set, the address is not recorded.
Status HeadlessShell::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  if (open_url_error_) return AppError::internal(*open_url_error_);
  urls_.push_back(url);
  return {};
}

// Precondition: the lock is held. It is released around fn so that fn may lock, post or close
// windows. It is retaken before returning, so the caller's checks see consistent state.
bool HeadlessShell::run_one(std::unique_lock<std::mutex>& lock) {
  if (queue_.empty()) return false;
  auto fn = std::move(queue_.front());
  queue_.pop_front();
  lock.unlock();
  fn();
  lock.lock();
  return true;
}

// Returns only when the queue is empty and an exit code exists, so work posted before quit() still
// runs. The exit code is never reset, so a later run() drains the queue and returns the same code.
int HeadlessShell::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (run_one(lock)) {
    }
    if (exit_code_) return *exit_code_;
    wake_.wait(lock, [&] { return !queue_.empty() || exit_code_.has_value(); });
  }
}

// The first code wins over later calls and over a last-window close.
void HeadlessShell::quit(int code) {
  {
    std::lock_guard lock(mutex_);
    if (!exit_code_) exit_code_ = code;
  }
  wake_.notify_all();
}

// Never waits: it returns once the queue is empty, including any work queued by the work it ran.
void HeadlessShell::drain() {
  std::unique_lock lock(mutex_);
  while (run_one(lock)) {
  }
}

// The filter is copied under the lock and called without it. A refused command never reaches the
// handler. Otherwise the handler runs unlocked and may reply synchronously, since the reply only
// posts.
CommandAnswer HeadlessShell::invoke(const std::string& command, const std::string& args_json,
                                    const std::string& window) {
  CommandFilter still_served;
  {
    std::lock_guard lock(mutex_);
    still_served = still_served_;
  }
  if (still_served && !still_served(command)) return CommandAnswer{false, {}, std::string(kQuittingError)};
  auto done = std::make_shared<std::optional<CommandAnswer>>();
  CommandReply reply = [this, done](CommandAnswer answer) {
    // Replies travel through the main loop, as the real shell marshals them. Another caller's loop
    // may deliver this one, so the answer is stored under the queue's lock and every caller woken.
    post([this, done, answer = std::move(answer)]() mutable {
      {
        std::lock_guard lock(mutex_);
        *done = std::move(answer);
      }
      wake_.notify_all();
    });
  };
  command_handler_(window, command, args_json, std::move(reply));
  std::unique_lock lock(mutex_);
  for (;;) {
    // Stops running work as soon as the answer is stored, leaving the rest of the queue for run()
    // or drain().
    while (!done->has_value() && run_one(lock)) {
    }
    if (done->has_value()) return std::move(**done);
    wake_.wait(lock, [&] { return !queue_.empty() || done->has_value(); });
  }
}

// A handler returning true keeps the window. Otherwise it is closed without asking again, which
// may end the loop with 0. Returns false even for an unknown label.
bool HeadlessShell::request_close(const std::string& label) {
  if (close_handler_ && close_handler_(label)) return true;
  close_window(label);
  return false;
}

std::vector<HeadlessShell::Event> HeadlessShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

// Keeps the order in which emit() recorded them.
std::vector<HeadlessShell::Event> HeadlessShell::events_named(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<Event> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

void HeadlessShell::clear_events() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

std::vector<std::string> HeadlessShell::opened_urls() const {
  std::lock_guard lock(mutex_);
  return urls_;
}

std::optional<HeadlessShell::WindowState> HeadlessShell::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

void HeadlessShell::fail_open_url(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  open_url_error_ = std::move(error);
}

}  // namespace velmora::shell
