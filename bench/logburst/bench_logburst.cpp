// A burst of core log lines in troubleshooting mode, as a busy machine makes one (40 clients, about
// 21,000 proxied requests in 25 s, each logged by the core): the real shell with the built web UI in
// the main and the troubleshooting window, fed what the client sends per line (`velmora:log` and
// `velmora:debug-log`). Prints, for the same main window idle and during the burst, the time from a
// native request to the page's next frame as the native side sees it (what a click waits for before
// the window repaints), and how many lines per second the troubleshooting window shows.
//
//   dbus-run-session -- xvfb-run -a build/bench/logburst/bench_logburst [lines] [seconds]
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/gtk_shell.hpp"

namespace {

using namespace velmora::shell;
using Clock = std::chrono::steady_clock;

struct Figures {
  std::vector<double> frame_ms;  // request to the next frame of the main page
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void print_row(const char* name, std::vector<double> v) {
  if (v.empty()) {
    std::printf("%-28s %6s\n", name, "-");
    return;
  }
  std::sort(v.begin(), v.end());
  auto at = [&](double q) {
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
  };
  std::printf("%-28s %6zu %9.1f %9.1f %9.1f %9.1f\n", name, v.size(), v.front(), at(0.5), at(0.95), v.back());
}

// Turns the loop until done() or the limit.
void pump_until(const std::function<bool()>& done, Clock::time_point limit) {
  while (!done() && Clock::now() < limit) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(200);
  }
}

std::string core_line(int i) {
  char text[200];
  std::snprintf(text, sizeof text,
                "[%d] app/dispatcher: taking detour [proxy] for [tcp:127.0.0.1:%d] from inbound [http-in] #%d",
                100000 + i, 8000 + i % 40, i);
  return text;
}

std::string json_string(const std::string& s) { return "\"" + s + "\""; }  // core_line needs no escaping

}  // namespace

int main(int argc, char** argv) {
  const int lines = argc > 1 ? std::atoi(argv[1]) : 21000;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 25.0;
  auto made = gtk::make_gtk_shell(gtk::GtkShellOptions{.version = "bench"});
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().message().c_str());
    return 1;
  }
  auto& shell = *made.value();

  std::mutex mutex;
  std::vector<std::pair<int, Clock::time_point>> frames;  // probe number, when its frame was seen
  int last_shown = -1;
  Clock::time_point last_shown_at{};
  shell.set_command_handler([&](std::string, std::string command, std::string args, CommandReply reply) {
    const auto now = Clock::now();
    if (command == "bench_frame") {
      std::lock_guard lock(mutex);
      frames.emplace_back(std::atoi(args.c_str() + args.find(':') + 1), now);
    } else if (command == "bench_shown") {
      const int shown = std::atoi(args.c_str() + args.find(':') + 1);
      std::lock_guard lock(mutex);
      if (shown > last_shown) {
        last_shown = shown;
        last_shown_at = now;
      }
    } else if (command == "debug_log") {
      reply({true, "[]", {}});
      return;
    } else if (command == "status") {
      reply({true, R"({"state":"disconnected"})", {}});
      return;
    } else if (command == "get_prefs") {
      reply({true, R"({"language":"en","debug":true})", {}});
      return;
    } else if (command == "signed_in") {
      reply({true, "false", {}});
      return;
    }
    reply(command.rfind("bench_", 0) == 0 ? CommandAnswer{true, "null", {}}
                                          : CommandAnswer{false, {}, "not in the bench"});
  });
  std::vector<std::string> loaded;
  shell.set_load_handler([&](std::string_view label) { loaded.emplace_back(label); });
  shell.create_window(WindowSpec{.label = "main", .title = "velmora", .visible = true});
  shell.create_window(WindowSpec{.label = "terminal",
                                 .title = "troubleshooting",
                                 .width = 760,
                                 .height = 480,
                                 .visible = true,
                                 .decorated = true,
                                 .resizable = true});
  pump_until([&] { return loaded.size() >= 2; }, Clock::now() + std::chrono::seconds(60));
  if (loaded.size() < 2) {
    std::fprintf(stderr, "the pages did not load\n");
    return 1;
  }
  // The terminal's script reports the number of the newest line it shows, four times a second.
  shell.evaluate_script("terminal", R"js(setInterval(() => {
    const rows = document.querySelectorAll('.term-line');
    const text = rows.length ? rows[rows.length - 1].textContent : '';
    const m = / #(\d+)$/.exec(text);
    if (m) velmora.invoke('bench_shown', { n: Number(m[1]) });
  }, 250);)js");
  pump_until([] { return false; }, Clock::now() + std::chrono::seconds(2));

  // One probe every 100 ms: a script run in the main page that answers on its next animation frame.
  int probe = 0;
  std::vector<Clock::time_point> sent;
  auto probe_for = [&](double span_s, Figures& out) {
    const std::size_t first = sent.size();
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(span_s));
    while (Clock::now() < end) {
      sent.push_back(Clock::now());
      shell.evaluate_script("main", "requestAnimationFrame(() => velmora.invoke('bench_frame', { n: " +
                                        std::to_string(probe++) + " }));");
      pump_until([] { return false; }, Clock::now() + std::chrono::milliseconds(100));
    }
    // Probes not answered within the span are counted when they come, up to a minute later.
    pump_until(
        [&] {
          std::lock_guard lock(mutex);
          return frames.size() >= sent.size();
        },
        Clock::now() + std::chrono::seconds(60));
    std::lock_guard lock(mutex);
    for (const auto& [n, at] : frames)
      if (static_cast<std::size_t>(n) >= first && static_cast<std::size_t>(n) < sent.size())
        out.frame_ms.push_back(ms(at - sent[static_cast<std::size_t>(n)]));
    return sent.size() - first;
  };

  Figures idle;
  const std::size_t idle_sent = probe_for(5.0, idle);

  std::atomic<bool> stop = false;
  const auto burst_start = Clock::now();
  std::thread core([&] {
    const auto step = std::chrono::duration<double>(seconds / lines);
    for (int i = 0; i < lines && !stop; ++i) {
      std::this_thread::sleep_until(burst_start + std::chrono::duration_cast<Clock::duration>(step * i));
      const std::string line = core_line(i);
      shell.emit("velmora:log", json_string(line));
      shell.emit("velmora:debug-log", R"({"at":)" + std::to_string(1765800000000 + i) +
                                          R"(,"src":"xray","level":"info","msg":)" + json_string(line) + "}");
    }
  });
  Figures burst;
  const std::size_t burst_sent = probe_for(seconds, burst);
  core.join();
  const auto burst_end = Clock::now();
  int shown_at_end;
  {
    std::lock_guard lock(mutex);
    shown_at_end = last_shown;
  }
  pump_until(
      [&] {
        std::lock_guard lock(mutex);
        return last_shown >= lines - 1;
      },
      Clock::now() + std::chrono::seconds(120));

  std::printf("burst: %d lines in %.1f s (%.0f lines/s), each sent as velmora:log and velmora:debug-log\n\n", lines,
              seconds, lines / seconds);
  std::printf("main window, request to next frame (ms)\n%-28s %6s %9s %9s %9s %9s\n", "", "n", "min", "median", "p95",
              "max");
  print_row("idle (the floor)", idle.frame_ms);
  print_row("during the burst", burst.frame_ms);
  std::printf("probes unanswered after a minute: idle %zu, burst %zu\n\n", idle_sent - idle.frame_ms.size(),
              burst_sent - burst.frame_ms.size());
  std::lock_guard lock(mutex);
  const double span = ms(burst_end - burst_start) / 1000.0;
  std::printf("troubleshooting window\n");
  std::printf("  lines sent per second            %9.0f\n", lines / seconds);
  std::printf("  lines shown per second (burst)   %9.0f\n", (shown_at_end + 1) / span);
  if (last_shown >= lines - 1)
    std::printf("  last line shown after the burst  %9.0f ms\n", ms(last_shown_at - burst_end));
  else
    std::printf("  last line shown after the burst  not within 2 minutes (newest shown: %d)\n", last_shown);
  return 0;
}
