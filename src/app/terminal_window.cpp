/*
 * Opens, raises or closes the troubleshooting window from a coroutine. It posts the shell work to
 * the window shell and awaits the Status it returns. on_main_thread turns that post into an
 * awaitable whose completion is bound to the runtime's executor. show_or_close holds the window
 * rules, and terminal_window_spec gives the window's shape.
 */
#include "app/terminal_window.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <string>

#include "app/window_shell.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/runtime.hpp"
#include "util/completion.hpp"

namespace velmora {
namespace asio = boost::asio;

namespace {

constexpr const char* kLabel = "terminal";

asio::awaitable<Status> on_main_thread(const AppHandle& app, std::function<Status()> fn) {
  // The Completion is shared because the posted lambda keeps it until the shell runs the work. It
  // reports work()'s Status back through the executor it was made with.
  auto initiation = [&app](auto handler, std::function<Status()> work) {
    auto done =
        std::make_shared<Completion<Status>>(make_completion<Status>(std::move(handler), app.runtime().executor()));
    window_shell(app).post([done, work = std::move(work)] { (*done)(work()); });
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Status)>(
      std::move(initiation), asio::use_awaitable, std::move(fn));
}

// With no window, on creates one and off does nothing. With a window, off closes it, and on
// restores, shows and focuses it, stopping at the first step that fails.
Status show_or_close(shell::Shell& shell, bool on) {
  if (!shell.has_window(kLabel)) {
    if (on && !shell.create_window(terminal_window_spec()))
      return AppError::internal("couldn't create the troubleshooting window");
    return {};
  }
  if (!on) {
    shell.close_window(kLabel);
    return {};
  }
  if (!shell.unminimize_window(kLabel)) return AppError::internal("couldn't restore the troubleshooting window");
  if (!shell.show_window(kLabel)) return AppError::internal("couldn't show the troubleshooting window");
  if (!shell.focus_window(kLabel)) return AppError::internal("couldn't focus the troubleshooting window");
  return {};
}

}  // namespace

shell::WindowSpec terminal_window_spec() {
  shell::WindowSpec spec;
  spec.label = kLabel;
  spec.title = "velmora troubleshooting";
  spec.width = 760;
  spec.height = 480;
  spec.min_width = 520;
  spec.min_height = 300;
  spec.visible = true;
  spec.decorated = true;
  spec.resizable = true;
  return spec;
}

asio::awaitable<Status> show_terminal(const AppHandle& app, bool on) {
  shell::Shell& shell = window_shell(app);
  std::function<Status()> operation = [&shell, on] { return show_or_close(shell, on); };
  co_return co_await on_main_thread(app, std::move(operation));
}

}  // namespace velmora
