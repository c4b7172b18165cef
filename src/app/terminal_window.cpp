#include "app/terminal_window.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/window_shell.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/runtime.hpp"
#include "util/completion.hpp"

namespace velmora {
namespace asio = boost::asio;

namespace {

constexpr const char* kLabel = "terminal";

using Outcome = std::optional<std::string>;  // the failure's text

asio::awaitable<Outcome> on_main_thread(const AppHandle& app, std::function<Outcome()> fn) {
  auto initiation = [&app](auto handler, std::function<Outcome()> work) {
    auto done = std::make_shared<Completion<Outcome>>(
        make_completion<Outcome>(std::move(handler), app.runtime().executor()));
    window_shell(app).post([done, work = std::move(work)] { (*done)(work()); });
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Outcome)>(
      std::move(initiation), asio::use_awaitable, std::move(fn));
}

Outcome show_or_close(shell::Shell& shell, bool on) {
  if (!shell.has_window(kLabel)) {
    if (on && !shell.create_window(terminal_window_spec())) return "couldn't create the troubleshooting window";
    return std::nullopt;
  }
  if (!on) {
    shell.close_window(kLabel);
    return std::nullopt;
  }
  if (!shell.unminimize_window(kLabel)) return "couldn't restore the troubleshooting window";
  if (!shell.show_window(kLabel)) return "couldn't show the troubleshooting window";
  if (!shell.focus_window(kLabel)) return "couldn't focus the troubleshooting window";
  return std::nullopt;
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
  spec.title_from_page = true;
  return spec;
}

asio::awaitable<Status> show_terminal(const AppHandle& app, bool on) {
  shell::Shell& shell = window_shell(app);
  std::function<Outcome()> operation = [&shell, on] { return show_or_close(shell, on); };
  Outcome failure = co_await on_main_thread(app, std::move(operation));
  if (failure) co_return AppError::internal(*failure);
  co_return Status{};
}

}  // namespace velmora
