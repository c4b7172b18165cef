// The client connected and idle with its window hidden: the e2e preset's build of the executable
// (panel, connectivity check and name servers on loopback) started as a person starts it, signed in
// with "connect on start", its window closed to the tray once connected, then left alone for a
// number of minutes while every thread of the client and of every process it started (WebKit's
// helpers, the core, the watchdog) is looked at ten times a second (`ThreadCensus`): threads that start
// and end during the window, such as the collector's helpers of a web process, count whole. Prints RSS
// at start, end and peak, CPU and wake-ups over the window, and the threads that woke most, so a timer or
// a poll that runs while hidden shows by name. Beside it runs the floor: a bare GTK + WebKitGTK view
// (`bench_bare_webview --hidden`, built beside this program) whose window hides once its page has
// loaded, looked at the same way.
//
// With `open` as the last argument the window stays open on the connected screen, untouched, and the
// floor's window stays shown as well: what an open window costs while nothing changes in it.
//
// The client trusts the system's certificates plus the fakes' test CA (SSL_CERT_FILE names a bundle of
// both), so it loads a store of the system's size, as the product does.
//
// Usage: bench_idle <folder holding velmora, velmora-watchdog and xray> [minutes (10)]
//        [hidden (default) | open]
// Run it through bench/idle/idle.sh, which gives it an X display and session bus of its own.
#include <fcntl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "account/credential_storage.hpp"
#include "app/setup.hpp"
#include "e2e/real_client/panel_door.hpp"
#include "e2e/real_client/port_hold.hpp"
#include "platform/credential_store.hpp"
#include "platform/known_folders.hpp"
#include "platform/registry.hpp"
#include "settings/settings.hpp"
#include "support/fake_panel.hpp"
#include "support/fake_vpn_server.hpp"
#include "support/temp_home.hpp"
#include "support/test_ca.hpp"
#include "util/atomic_file.hpp"
#include "close_window.hpp"
#include "thread_census.hpp"

extern char** environ;

using namespace velmora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// What the e2e preset builds into the executable.
constexpr std::uint16_t kPanelPort = 19443;
constexpr const char* kCheckHost = "check.test";
constexpr std::uint16_t kProductPorts[] = {1080, 1081, 1082, 1083};

// Often enough that a helper thread living ten seconds is missed for at most a hundredth of its life.
constexpr std::chrono::milliseconds kLookEvery{100};

constexpr const char* kToken = "idlebench001";
constexpr const char* kUser = "5f2a1e3c-8d4b-4c6a-9e7f-1a2b3c4d5e6f";

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "bench_idle: %s\n", why.c_str());
  std::exit(1);
}

// Empty when it cannot be read: a process of the client's tree may end between the listing and the read.
std::string file_text(const fs::path& path) {
  auto read = velmora::read_file(path);
  return read ? std::move(read).value() : std::string();
}

std::string run_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

std::string reality(std::uint16_t port) {
  return std::string("vless://") + kUser + "@127.0.0.1:" + std::to_string(port) +
         "?security=reality&sni=www.example.org&pbk=j-FyWZcWexG1V7TKkOh7Cois19z-DCoJXIZl6Nq11qo&sid=ab12&fp=chrome"
         "&type=tcp#Oslo";
}

// Signed in with one working route, connecting as soon as it starts.
void sign_in(const std::string& link) {
  platform::FileCredentialStore store(platform::KnownFolders::credential_store().value_or(fs::path()));
  auto folder = app_data_dir();
  if (!folder) fail("no application-data folder");
  account::CredentialStorage storage(store, *folder);
  if (!storage.store_key(kToken).ok() || !storage.save_links({link}).ok()) fail("cannot store the credentials");
  auto settings = Settings::load(*folder);
  if (!settings.update([](Prefs& p) { p.connectOnStart = true; })) fail("cannot write settings.json");
}

bool connected() {
  platform::Registry registry(platform::KnownFolders::registry_file().value_or(fs::path()));
  auto enabled = registry.get(platform::kInternetSettingsKey, "ProxyEnable");
  auto server = registry.get(platform::kInternetSettingsKey, "ProxyServer");
  return enabled && *enabled && **enabled == platform::RegValue::dword(1) && server && *server &&
         **server == platform::RegValue::text("127.0.0.1:1081");
}

template <typename F>
bool wait_until(F done, std::chrono::seconds limit) {
  for (auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(100ms))
    if (done()) return true;
  return done();
}

std::vector<unsigned long> visible_windows(pid_t pid) {
  std::vector<unsigned long> windows;
  std::istringstream ids(run_output("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null"));
  for (std::string id; std::getline(ids, id);)
    if (!id.empty()) windows.push_back(std::stoul(id));
  return windows;
}

pid_t launch(const fs::path& exe, const fs::path& log, const char* argument = nullptr) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::string program = exe.string();
  char* argv[] = {program.data(), const_cast<char*>(argument), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) fail("cannot start " + program);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::string load_text() {
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

struct Totals {
  long long first_kb = 0, last_kb = 0, peak_kb = 0, ticks = 0, switches = 0, thread_cpu_ns = 0;
  int born = 0, ended = 0;
};

void print_row(const std::string& name, const Totals& t, double seconds, double tick_ms) {
  auto mb = [](long long kb) { return static_cast<double>(kb) / 1024.0; };
  const double cpu_ms = static_cast<double>(t.ticks) * tick_ms;
  std::printf("  %-32s %7.1f %7.1f %7.1f %8.0f %8.0f %6.3f %8.2f %5d/%d\n", name.c_str(), mb(t.first_kb), mb(t.last_kb),
              mb(t.peak_kb), cpu_ms, static_cast<double>(t.thread_cpu_ns) / 1e6, cpu_ms / 10.0 / seconds,
              static_cast<double>(t.switches) / seconds, t.born, t.ended);
}

// Wake-ups are context switches: a thread that sleeps on a timer or a wait switches once per wake-up.
// Every thread that lived during the window counts, those born and ended in it included.
void report(const bench::ThreadCensus& census, pid_t client, pid_t floor, double seconds) {
  const double tick_ms = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::printf("idle %.0f s, %d looks at every thread, load at end %s\n", seconds, census.looks(), load_text().c_str());
  std::printf("  %-32s %7s %7s %7s %8s %8s %6s %8s %s\n", "process", "RSS MB", "end MB", "max MB", "CPU ms", "of which",
              "CPU %", "wakes/s", "threads born/ended");
  std::map<std::pair<pid_t, std::uint64_t>, Totals> per_process;
  for (const auto& [key, t] : census.threads()) {
    Totals& totals = per_process[t.process];
    totals.switches += t.switches();
    totals.thread_cpu_ns += t.cpu_ns();
    totals.born += t.born;
    totals.ended += t.ended;
  }
  std::map<bool, Totals> trees;  // keyed by "is the floor's"
  std::map<bool, Totals> pages;  // the web processes of each tree
  for (const auto& [key, p] : census.processes()) {
    Totals t = per_process[key];
    t.first_kb = p.first_rss_kb;
    t.last_kb = p.ended ? 0 : p.last_rss_kb;
    t.peak_kb = p.peak_rss_kb;
    t.ticks = p.ticks();
    const bool of_floor = p.root == floor;
    std::string name = (of_floor ? "floor: " : "") + p.name + (key.first == client ? " (client)" : "") +
                       (p.born ? " (born)" : "") + (p.ended ? " (ended)" : "");
    print_row(name, t, seconds, tick_ms);
    for (Totals* sum : {&trees[of_floor], p.name.starts_with("WebKitWebProc") ? &pages[of_floor] : nullptr}) {
      if (!sum) continue;
      sum->first_kb += t.first_kb;
      sum->last_kb += t.last_kb;
      sum->peak_kb += t.peak_kb;
      sum->ticks += t.ticks;
      sum->switches += t.switches;
      sum->thread_cpu_ns += t.thread_cpu_ns;
      sum->born += t.born;
      sum->ended += t.ended;
    }
  }
  for (const auto& [of_floor, t] : trees)
    print_row(of_floor ? "the floor's tree" : "the client's tree", t, seconds, tick_ms);
  std::printf(
      "  (CPU ms: what each process reports, its ended threads included; of which: what the threads seen\n"
      "  used, so the difference is what ran unseen, after a thread's last look or in a thread living\n"
      "  less than %lld ms)\n",
      static_cast<long long>(kLookEvery.count()));
  const double page = static_cast<double>(pages[false].switches) / seconds;
  const double bare = static_cast<double>(pages[true].switches) / seconds;
  std::printf("  web process: the client's %.2f wake-ups/s, the floor's %.2f, difference %+.2f/s\n", page, bare,
              page - bare);

  // Threads of one name in one process are summed: a batch of short-lived helpers shows as one row.
  struct Woken {
    long long switches = 0, cpu_ns = 0;
    int count = 0, born = 0;
  };
  std::map<std::string, Woken> by_name;
  for (const auto& [key, t] : census.threads()) {
    const bool of_floor = census.processes().at(t.process).root == floor;
    Woken& w = by_name[(of_floor ? "floor: " : "") + t.name];
    w.switches += t.switches();
    w.cpu_ns += t.cpu_ns();
    ++w.count;
    w.born += t.born;
  }
  std::vector<std::pair<std::string, Woken>> woke(by_name.begin(), by_name.end());
  std::sort(woke.begin(), woke.end(),
            [](const auto& a, const auto& b) { return a.second.switches > b.second.switches; });
  std::printf(
      "  threads that woke most (threads of one name summed; wake-ups, per second, CPU ms, threads, of them born):\n");
  for (std::size_t i = 0; i < woke.size() && i < 20 && woke[i].second.switches > 0; ++i) {
    const Woken& w = woke[i].second;
    std::printf("    %-44s %8lld %8.2f/s %7.0f %4d %4d\n", woke[i].first.c_str(), w.switches,
                static_cast<double>(w.switches) / seconds, static_cast<double>(w.cpu_ns) / 1e6, w.count, w.born);
  }
  std::sort(woke.begin(), woke.end(), [](const auto& a, const auto& b) { return a.second.cpu_ns > b.second.cpu_ns; });
  std::printf("  threads that used most CPU (ms):\n");
  for (std::size_t i = 0; i < woke.size() && i < 8 && woke[i].second.cpu_ns > 0; ++i)
    std::printf("    %-44s %8.1f\n", woke[i].first.c_str(), static_cast<double>(woke[i].second.cpu_ns) / 1e6);
}

// The bundle OpenSSL's default paths would load, with the test CA added.
void trust_system_store_and(const fs::path& bundle, const fs::path& test_ca) {
  const char* from_env = std::getenv(X509_get_default_cert_file_env());
  const fs::path system = from_env ? fs::path(from_env) : fs::path(X509_get_default_cert_file());
  std::string text;
  for (const fs::path& part : {system, test_ca}) {
    auto read = velmora::read_file(part);
    if (!read) fail("cannot read " + part.string());
    text += *read + "\n";
  }
  if (!write_file_atomic(bundle, text).ok()) fail("cannot write " + bundle.string());
  ::setenv(X509_get_default_cert_file_env(), bundle.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc < 2) fail("usage: bench_idle <app folder> [minutes] [hidden | open]");
  const fs::path app_dir = argv[1];
  const double minutes = argc > 2 ? std::atof(argv[2]) : 10.0;
  const bool open = argc > 3 && std::string(argv[3]) == "open";
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::printf("load at start: %s\n", load_text().c_str());

  std::vector<std::unique_ptr<e2e::PortHold>> holds;
  for (std::uint16_t port : kProductPorts) holds.push_back(std::make_unique<e2e::PortHold>(port));
  holds.push_back(std::make_unique<e2e::PortHold>(kPanelPort));
  for (const auto& hold : holds)
    if (!hold->held()) fail(hold->why());

  test::TempHome home;
  trust_system_store_and(home.path() / "trusted.pem", test::TestCa::shared().ca_file());
  for (const char* name : {"VELMORA_STANDIN_CONTROL", "VELMORA_STANDIN_RECORD", "XRAY_LOCATION_ASSET"})
    ::unsetenv(name);

  test::FakePanel panel;
  panel.on(
      std::string("/sub/") + kToken + "/info",
      test::PanelReply::json(R"({"username":"b","status":"active","used_traffic":0,"data_limit":null,"expire":null})"));
  test::FakeVpnServer vpn;
  const test::ServerCert check = test::TestCa::shared().issue({kCheckHost});
  vpn.set_connectivity_host(kCheckHost);
  vpn.set_tls_identity(check.cert_pem, check.key_pem);
  const std::string link = reality(vpn.add_port(test::Behaviour::ok()));
  panel.on(std::string("/sub/") + kToken + "/links", test::PanelReply::text(link + "\n"));
  e2e::PanelDoor door(kPanelPort, panel.port());
  if (!door.bound() || !door.open()) fail("cannot open the panel's port");
  sign_in(link);

  const fs::path floor_exe =
      fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "startup" / "bench_bare_webview";
  if (!fs::exists(floor_exe)) fail("no floor at " + floor_exe.string() + ": build the target bench_bare_webview");
  const pid_t floor = launch(floor_exe, home.path() / "floor.log", open ? nullptr : "--hidden");

  const fs::path log = home.path() / "client.log";
  const pid_t client = launch(app_dir / "velmora", log);
  if (!wait_until(connected, 90s)) fail("not connected after 90 s; client output:\n" + file_text(log));
  std::vector<unsigned long> windows;
  if (!wait_until([&] { return !(windows = visible_windows(client)).empty(); }, 30s)) fail("no window shown");
  if (!open) {
    for (unsigned long window : windows)
      if (!bench::ask_to_close(window)) fail("no X display");
    if (!wait_until([&] { return visible_windows(client).empty(); }, 30s)) fail("the window stayed after closing it");
  }
  const auto floor_ready = [&] {
    return file_text(home.path() / "floor.log").find("page loaded") != std::string::npos &&
           visible_windows(floor).empty() != open;
  };
  if (!wait_until(floor_ready, 30s))
    fail(open ? "the floor's window did not load" : "the floor's window did not load and hide");
  // The page's first load and the connect's follow-ups (subscription refresh, signed configuration)
  // are over before the window starts.
  std::this_thread::sleep_for(15s);
  std::printf("connected, window %s; idling %.1f min\n", open ? "open" : "closed to the tray", minutes);

  bench::ThreadCensus census;
  census.look();
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(minutes * 60));
  for (auto next = start + kLookEvery; next < end; next += kLookEvery) {
    std::this_thread::sleep_until(next);
    census.look();
    if (::waitpid(client, nullptr, WNOHANG) == client) fail("the client ended while idle:\n" + file_text(log));
  }
  std::this_thread::sleep_until(end);
  census.look();
  census.finish();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const bool still_connected = connected();
  if (::waitpid(floor, nullptr, WNOHANG) == floor) fail("the floor ended while idle");
  report(census, client, floor, seconds);
  std::printf("still connected at the end: %s\n", still_connected ? "yes" : "no");

  ::kill(client, SIGTERM);
  ::kill(floor, SIGTERM);
  ::waitpid(client, nullptr, 0);
  // The watchdog puts the proxy back and ends; WebKit's helpers and the core end with the client.
  while (::waitpid(-1, nullptr, 0) > 0) {
  }
  return 0;
}
