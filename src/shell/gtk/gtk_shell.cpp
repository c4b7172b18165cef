/*
 * Builds the GTK and WebKit window shell. A shared Core, held weakly by queued work, keeps the
 * windows by label, one web context and the main loop, and GtkShell's methods forward to it.
 * Events from any thread reach every page through EventDelivery; commands from pages go to the
 * command handler unless closing has begun. Closing waits for the pages' last messages and the
 * storage save under one deadline, then releases the context; the destructor does the same with no
 * filter set.
 */
#include "shell/gtk/gtk_shell.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <iostream>
#include <map>
#include <optional>
#include <vector>

#include "shell/gtk/app_scheme.hpp"
#include "shell/gtk/bridge_script.hpp"
#include "shell/gtk/data_folder.hpp"
#include "shell/gtk/display.hpp"
#include "shell/gtk/event_delivery.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/storage_save.hpp"
#include "shell/gtk/web_window.hpp"
#include "util/text.hpp"

namespace velmora::shell::gtk {
namespace {

// The pages' storage (the theme and language choice among it) outlives the process only in a folder
// private to the user; without one it lasts until the process ends.
WebKitWebContext* make_context(const std::filesystem::path& data_dir) {
  // An empty data_dir gives memory-only storage; a folder that can't be prepared falls back to the
  // same, with a note on standard error instead of a failure.
  bool kept = !data_dir.empty();
  if (kept) {
    if (auto prepared = prepare_data_folder(data_dir); !prepared) {
      std::cerr << "velmora: the window's settings will last only until exit: " << prepared.error().text() << "\n";
      kept = false;
    }
  }
  WebKitWebsiteDataManager* data =
      kept ? webkit_website_data_manager_new("base-data-directory", (data_dir / "data").c_str(), "base-cache-directory",
                                             (data_dir / "cache").c_str(), nullptr)
           : webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  // The manager has been given to the context, so this function's reference is released.
  g_object_unref(data);
  register_app_scheme(context);
  return context;
}

}  // namespace

class GtkShell::Core final : public WindowHost, public std::enable_shared_from_this<Core> {
 public:
  // context_ reads options_.data_dir, which holds because options_ is declared before context_;
  // events_ calls back through post() and emit() on this Core.
  explicit Core(GtkShellOptions options)
      : events_([this](std::function<void()> fn) { post([fn = std::move(fn)](Core&) { fn(); }); },
                [this](const std::string& script) { emit(script); }),
        options_(std::move(options)),
        context_(make_context(options_.data_dir)),
        loop_(g_main_loop_new(nullptr, FALSE)) {}

  // The owner is going, and what its handlers use may be gone already: a page's last writes are still
  // kept, but nothing of the owner's is called meanwhile.
  ~Core() override {
    // With the filter cleared, every command is refused while closing, and the page messages are
    // awaited only when the storage is kept.
    still_served_ = nullptr;
    close_pages();
    g_main_loop_unref(loop_);
  }

  // One limit for both waits: the pages' last messages, then the storage's save.
  void close_pages() {
    // With no context held there is nothing left to close or save.
    if (!context_) return;
    closing_ = true;
    // One deadline for both waits: time spent on the pages' messages is taken from what the save
    // gets.
    const SaveDeadline deadline = save_deadline();
    // A page's last command matters only while one is still served; its storage writes, only while the
    // storage is kept.
    if (still_served_ || keeps_storage(context_.get())) {
      std::vector<WebKitWebView*> views;
      for (auto& [_, window] : windows_) views.push_back(window->view());
      await_page_messages(views, deadline);
    }
    // Windows are destroyed only after the wait, so their pages' last messages could still be
    // answered.
    windows_.clear();
    release_context(context_, deadline);
  }

  // Queued on the main loop; dropped when the shell is gone by then.
  void post(std::function<void(Core&)> fn) {
    // The weak pointer lets work queued before the Core is destroyed be dropped instead of
    // reaching a freed object.
    post_to_main([weak = weak_from_this(), fn = std::move(fn)] {
      if (auto core = weak.lock()) fn(*core);
    });
  }

  WebWindow* find(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  bool create_window(const WindowSpec& spec) {
    // Refused for an empty or already used label, or once closing has begun.
    if (closing_ || spec.label.empty() || windows_.count(spec.label) != 0) return false;
    auto window = std::make_unique<WebWindow>(
        *this, context_.get(), spec, WebWindowOptions{options_.version, options_.site_host, options_.developer_tools});
    if (spec.visible) window->show();
    windows_.emplace(spec.label, std::move(window));
    return true;
  }

  bool close_window(std::string_view label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    auto window = std::move(it->second);
    // The entry is erased before the window is destroyed, so the map no longer holds it during its
    // teardown.
    windows_.erase(it);
    window.reset();
    // Closing the last window ends the loop with code 0, unless an earlier quit already set a
    // code.
    if (windows_.empty()) quit(0);
    return true;
  }

  void quit(int code) {
    // Posted so any thread may call it; the first code to run is kept and run() returns it.
    post([code](Core& core) {
      if (!core.exit_code_) core.exit_code_ = code;
      g_main_loop_quit(core.loop_);
    });
  }

  int run() {
    // When a posted quit already ran, the loop is not entered at all.
    if (!exit_code_) g_main_loop_run(loop_);
    return exit_code_.value_or(0);
  }

  void emit(const std::string& script) {
    for (auto& [_, window] : windows_) window->evaluate(script);
  }

  void window_invoked(const std::string& label, InvokeMessage message, CommandReply reply) override {
    // While closing, only commands the still_served_ filter accepts go on; the rest get
    // kQuittingError at once.
    if (closing_ && !(still_served_ && still_served_(message.command))) {
      reply(CommandAnswer{false, {}, std::string(kQuittingError)});
      return;
    }
    if (!command_handler_) {
      reply(CommandAnswer{false, {}, "no command handler"});
      return;
    }
    command_handler_(label, std::move(message.command), std::move(message.args_json), std::move(reply));
  }

  void window_close_requested(const std::string& label) override {
    // Ignored while closing or for an unknown label; the handler returning true keeps the window,
    // and without a handler it closes.
    if (closing_ || find(label) == nullptr) return;
    const bool keep_open = close_handler_ && close_handler_(label);
    if (!keep_open) close_window(label);
  }

  // The last window gone this way also ends the loop with code 0.
  void window_destroyed(const std::string& label) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    windows_.erase(it);
    if (windows_.empty()) quit(0);
  }

  void window_loaded(const std::string& label) override {
    if (load_handler_ && !closing_) load_handler_(label);
  }

  void defer(std::function<void()> fn) override {
    post([fn = std::move(fn)](Core&) { fn(); });
  }

  CommandHandler command_handler_;
  CommandFilter still_served_;  // while the pages close
  CloseHandler close_handler_;
  std::function<void(std::string_view)> load_handler_;
  // Public, like the handlers above, so GtkShell's methods reach them; push() takes a lock, so
  // emit() may come from any thread.
  EventDelivery events_;

 private:
  GtkShellOptions options_;
  GObjectPtr<WebKitWebContext> context_;
  GMainLoop* loop_;
  std::optional<int> exit_code_;
  bool closing_ = false;
  // std::less<> lets find() look up a string_view without building a string.
  std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_;
};

GtkShell::GtkShell(std::shared_ptr<Core> core) : core_(std::move(core)) {}
GtkShell::~GtkShell() = default;

void GtkShell::set_command_handler(CommandHandler handler) { core_->command_handler_ = std::move(handler); }
void GtkShell::set_close_handler(CloseHandler handler) { core_->close_handler_ = std::move(handler); }
void GtkShell::set_load_handler(std::function<void(std::string_view)> handler) {
  core_->load_handler_ = std::move(handler);
}

void GtkShell::post(std::function<void()> fn) {
  core_->post([fn = std::move(fn)](Core&) { fn(); });
}

void GtkShell::emit(std::string event, std::string payload_json) {
  core_->events_.push(std::move(event), std::move(payload_json));
}

bool GtkShell::create_window(const WindowSpec& spec) { return core_->create_window(spec); }
bool GtkShell::has_window(std::string_view label) const { return core_->find(label) != nullptr; }

std::string GtkShell::window_title(std::string_view label) const {
  auto* window = core_->find(label);
  return window ? window->title() : std::string();
}

bool GtkShell::show_window(std::string_view label) {
  auto* window = core_->find(label);
  if (window) window->show();
  return window != nullptr;
}

bool GtkShell::hide_window(std::string_view label) {
  auto* window = core_->find(label);
  if (window) window->hide();
  return window != nullptr;
}

bool GtkShell::unminimize_window(std::string_view label) {
  auto* window = core_->find(label);
  if (window) window->unminimize();
  return window != nullptr;
}

bool GtkShell::focus_window(std::string_view label) {
  auto* window = core_->find(label);
  if (window) window->focus();
  return window != nullptr;
}

bool GtkShell::close_window(std::string_view label) { return core_->close_window(label); }

// The filter lasts only for this call, so a later destruction closes with every command refused.
void GtkShell::close_pages(CommandFilter still_served) {
  core_->still_served_ = std::move(still_served);
  core_->close_pages();
  core_->still_served_ = nullptr;
}

bool GtkShell::is_visible(std::string_view label) const {
  auto* window = core_->find(label);
  return window != nullptr && window->visible();
}

bool GtkShell::evaluate_script(std::string_view label, const std::string& script) {
  auto* window = core_->find(label);
  if (window) window->evaluate(script);
  return window != nullptr;
}

// Only web addresses go to the browser: a file or another scheme's handler is never launched from here.
Status GtkShell::open_url(const std::string& url) {
  if (!ascii_istarts_with(url, "https://") && !ascii_istarts_with(url, "http://")) {
    return AppError::internal("only http and https addresses can be opened");
  }
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
  // The message is copied before g_clear_error frees the error.
  std::string text = error != nullptr ? error->message : "couldn't open the address";
  g_clear_error(&error);
  return AppError::internal(std::move(text));
}

int GtkShell::run() { return core_->run(); }
void GtkShell::quit(int code) { core_->quit(code); }

Result<std::unique_ptr<GtkShell>> make_gtk_shell(GtkShellOptions options) {
  // The display is opened before the Core, whose constructor builds the web context.
  if (auto opened = open_display(); !opened) return opened.error();
  return std::make_unique<GtkShell>(std::make_shared<GtkShell::Core>(std::move(options)));
}

}  // namespace velmora::shell::gtk
