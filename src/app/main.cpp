// The executable's entry: the watchdog mode, or the client on the GTK shell.
#include <csignal>
#include <iostream>
#include <thread>

#include "app/client_app.hpp"
#include "app/watchdog.hpp"
#include "connection/system_proxy.hpp"
#include "platform/process.hpp"
#include "platform/single_instance.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/gtk_tray.hpp"
#include "util/fatal.hpp"

using namespace velmora;

namespace {

std::optional<std::string> start_watchdog(const std::filesystem::path& runtime) {
  auto exe = platform::current_executable_path();
  if (!exe) return std::nullopt;
  return platform::spawn_detached(*exe, {"--restore-proxy", std::to_string(platform::current_pid()), runtime.string()});
}

// SIGTERM and SIGINT end the loop the way Quit does, so the exit path still disconnects.
void quit_on_signals(shell::Shell& shell) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, &shell] {
    int sig = 0;
    sigwait(&set, &sig);
    shell.quit(0);
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.size() >= 2 && args[1] == "--restore-proxy") {
    run_watchdog(args);
    return 0;
  }
  set_crash_hook([] { (void)sysproxy_restore(); });
  install_terminate_handler();

  // A second start hands its arguments to the first and ends before it touches anything.
  auto runtime = runtime_dir();
  std::optional<platform::SingleInstance> instance;
  if (runtime) {
    auto acquired = platform::SingleInstance::acquire(*runtime, [](std::vector<std::string>, std::string) {});
    if (acquired && !acquired->primary()) return 0;
    if (acquired) instance = std::move(*acquired);
  }

  auto context = build_on_large_stack(generate_app_context);
  if (!context) fatal("couldn't create the context thread: " + context.error());

  auto gtk = shell::gtk::make_gtk_shell({.version = context->version});
  if (!gtk) {
    std::cerr << "velmora: " << gtk.error().message() << "\n";
    return 1;
  }
  shell::Shell& shell = **gtk;
  auto tray = shell::gtk::make_gtk_tray(shell);
  quit_on_signals(shell);

  ClientOptions options;
  options.context = *context;
  options.setup.args = args;
  options.setup.endpoints = built_in_endpoints();
  options.setup.tray = tray.get();
  options.setup.start_watchdog = start_watchdog;
  options.executable = platform::current_executable_path().value_or(std::filesystem::path(args[0]));
  ClientApp client(shell, std::move(options));
  if (instance) {
    instance->set_handler([&] {
      shell.post([&] { show_main_window(client.handle()); });
    });
  }
  shell.post([&] {
    if (auto started = client.start(); !started) fatal(started.error().message());
  });
  int code = shell.run();
  client.exit();
  return code;
}
