// Start-up figures of the real shell: opens the main window on the embedded page, answers the
// built-in page's commands, and when the page has loaded prints one JSON line: milliseconds from
// process start, and the peak resident memory of this process and of its whole process tree.
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

#include "platform/proc_stat.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "support/processes.hpp"

namespace {

long peak_rss_kb(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

long tree_peak_rss_kb(pid_t root) {
  long total = peak_rss_kb(std::to_string(root));
  for (const auto& process : velmora::test::list_processes())
    if (process.parent == root) total += tree_peak_rss_kb(process.pid);
  return total;
}

double ms_since_process_start() {
  const double ticks = static_cast<double>(velmora::platform::read_proc_stat(::getpid()).value().start_ticks);
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return (now.tv_sec + now.tv_nsec / 1e9 - ticks / static_cast<double>(sysconf(_SC_CLK_TCK))) * 1000.0;
}

}  // namespace

int main() {
  using namespace velmora::shell;
  auto made = gtk::make_gtk_shell(gtk::GtkShellOptions{.version = "probe"});
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().message().c_str());
    return 1;
  }
  auto& shell = *made.value();
  shell.set_command_handler([](std::string, std::string command, std::string, CommandReply reply) {
    if (command == "status") return reply({true, R"({"state":"disconnected"})", {}});
    if (command == "get_prefs") return reply({true, "{}", {}});
    reply({false, {}, "not available in this build"});
  });
  shell.set_load_handler([&](std::string_view) {
    const double loaded = ms_since_process_start();
    std::printf("{\"page_loaded_ms\":%.0f,\"rss_peak_kb\":%ld,\"tree_rss_peak_kb\":%ld}\n", loaded, peak_rss_kb("self"),
                tree_peak_rss_kb(getpid()));
    std::fflush(stdout);
    shell.quit(0);
  });
  shell.create_window(WindowSpec{.label = "main", .title = "velmora", .visible = true});
  return shell.run();
}
