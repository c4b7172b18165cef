// The executable's entry: the watchdog mode, or the client on the GTK shell.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "app/client_app.hpp"
#include "app/malloc_arenas.hpp"
#include "app/private_files.hpp"
#include "app/tray.hpp"
#include "app/watchdog.hpp"
#include "connection/system_proxy.hpp"
#include "log/log_entry.hpp"
#include "platform/known_folders.hpp"
#include "platform/process.hpp"
#include "platform/single_instance.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/gtk_tray.hpp"
#include "shell/gtk/start_failure.hpp"
#include "shell/gtk/web_process_switches.hpp"
#include "util/environment.hpp"
#include "util/fatal.hpp"

using namespace velmora;

namespace {

// The small watchdog program beside the executable, or the executable itself in watchdog mode.
std::filesystem::path watchdog_program(const std::filesystem::path& exe) {
  auto small = exe.parent_path() / "velmora-watchdog";
  return ::access(small.c_str(), X_OK) == 0 ? small : exe;
}

Status start_watchdog(const std::filesystem::path& runtime) {
  auto exe = platform::current_executable_path();
  if (!exe) return {};
  platform::SpawnOptions options;
  options.program = watchdog_program(*exe);
  options.args = {"--restore-proxy", std::to_string(platform::current_pid()), runtime.string()};
  auto started = platform::spawn_detached(options);
  if (!started) return started.error();
  return {};
}

int quit_fd = -1;

void on_quit_signal(int) {
  std::uint64_t one = 1;
  (void)!::write(quit_fd, &one, sizeof one);
}

// SIGTERM and SIGINT end the loop the way Quit does, so the exit path still disconnects. A handler
// rather than a blocked mask: libraries start threads of their own before main() runs.
void quit_on_signals(shell::Shell& shell) {
  quit_fd = ::eventfd(0, EFD_CLOEXEC);
  struct sigaction action {};
  action.sa_handler = on_quit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  std::thread([&shell] {
    std::uint64_t count = 0;
    while (::read(quit_fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
    shell.quit(0);
  }).detach();
}

// A client started from a menu or at log-in has no terminal to show the line in: the reason goes to a
// dialog as well. The start failed all the same once the dialog is closed: a launcher, a session
// manager or a script learns it from the exit code.
int refuse_start(const std::string& reason) {
  std::cerr << "velmora: " << reason << "\n";
  shell::gtk::show_start_failure(reason);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // Before any mode: an exception that escapes anywhere ends in the fatal path, never in a bare abort.
  install_terminate_handler();
  if (args.size() >= 2 && args[1] == "--restore-proxy") return watchdog_main(args);
  share_malloc_arenas();
  set_crash_hook([] { (void)sysproxy_restore_on_crash(); });
  shell::gtk::set_web_process_switches();

  // Decided before setup: a second start must not restore the first one's proxy or delete its files.
  // The lock lies in the runtime folder, reached from the local data folder without following a link.
  auto local = platform::KnownFolders::local_app_data();
  if (!local) return refuse_start(AppError::internal(local.error()).message());
  auto second_starts = std::make_shared<SecondStarts>();
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  auto acquired = platform::SingleInstance::acquire(
      *local, runtime_folder_chain(), args, cwd.string(),
      [second_starts](std::vector<std::string>, std::string) { second_starts->fire(); });
  if (!acquired) return refuse_start(acquired.error().message());
  if (acquired->role() == platform::SingleInstance::Role::Secondary) return 0;
  const platform::SingleInstance instance = std::move(*acquired);
  // Checked again by setup; here before any window exists, so a folder that is a link or no folder
  // ends the start without starting the web engine for nothing.
  if (auto made = make_client_files_private(); !made) return refuse_start(made.error().message());

  auto context = build_on_large_stack(generate_app_context);
  if (!context) fatal("couldn't create the context thread: " + context.error());

  // The pages keep their storage beside the client's own files.
  auto gtk = shell::gtk::make_gtk_shell({.version = context->version,
                                         .site_host = built_in_endpoints().site_host,
                                         .data_dir = *local / platform::kAppIdentifier / "webview"});
  if (!gtk) return refuse_start(gtk.error().message());
  shell::Shell& shell = **gtk;
  quit_on_signals(shell);

  ClientOptions options;
  options.context = *context;
  options.setup.args = args;
  options.setup.endpoints = built_in_endpoints();
  options.setup.start_watchdog = start_watchdog;
  options.executable = platform::current_executable_path().value_or(std::filesystem::path(args[0]));
  options.second_starts = second_starts;
  ClientApp client(shell, std::move(options));
  // The tray's indicator takes a tenth of a second of the main thread, and the page's first load is
  // served from it: the tray comes once the main page has loaded (also when that load failed).
  std::unique_ptr<shell::gtk::GtkTray> tray;
  const bool report_load = environment_variable("VELMORA_REPORT_PAGE_LOAD").has_value();
#ifdef VELMORA_E2E_PAGE_SCRIPT
  // The end-to-end build runs a script of the suite's in the page, as a script of the page would run.
  const std::optional<std::string> page_script = environment_variable("VELMORA_E2E_PAGE_SCRIPT");
#else
  const std::optional<std::string> page_script;
#endif
  gtk->get()->set_load_handler([&tray, &client, &gtk, report_load, page_script](std::string_view label) {
    if (label != "main" || !client.set_up()) return;
    // The start-up benchmark reads this line (Unix milliseconds).
    if (report_load) std::cerr << "velmora: page loaded at " << unix_millis_now() << "\n";
    if (page_script) gtk->get()->evaluate_script("main", *page_script);
    if (tray) return;
    auto made = shell::gtk::make_gtk_tray();
    if (!made) fatal("error while building velmora: " + made.error().message());
    tray = std::move(*made);
    if (auto built = build_tray(client.handle(), *tray); !built) fatal(built.error().message());
  });
  // A setup that failed ends the loop; its reason is shown once the page is gone, since nothing of the
  // page may run without the services setup never registered.
  std::optional<std::string> start_failure;
  shell.post([&] {
    if (auto started = client.start(); !started) {
      start_failure = started.error().message();
      shell.quit(1);
    }
  });
  int code = shell.run();
  if (start_failure) {
    shell.close_window("main");
    return refuse_start(*start_failure);
  }
  client.exit();
  return code;
}
