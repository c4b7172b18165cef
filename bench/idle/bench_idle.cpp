// The client connected and idle with its window hidden: the e2e preset's build of the executable
// (panel, connectivity check and name servers on loopback) started as a person starts it, signed in
// with "connect on start", its window closed to the tray once connected, then left alone for a
// number of minutes while the memory and CPU time of the client and of every process it started
// (WebKit's helpers, the core, the watchdog) are sampled. Prints RSS at start, end and peak, CPU and
// wake-ups over the window, and the threads that woke most, so a timer or a poll that runs while hidden
// shows by name. Beside it runs the floor: a bare GTK + WebKitGTK view (`bench_bare_webview --hidden`,
// built beside this program) whose window hides once its page has loaded, sampled the same way.
//
// With `open` as the last argument the window stays open on the connected screen, untouched, and the
// floor's window stays shown as well: what an open window costs while nothing changes in it.
//
// The client trusts the system's certificates plus the fakes' test CA (SSL_CERT_FILE names a bundle of
// both), so it loads a store of the system's size, as the product does.
//
// Usage: bench_idle <folder holding velmora, velmora-watchdog and xray> [minutes (10)] [step seconds (5)]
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
#include <set>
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
#include "platform/proc_stat.hpp"
#include "platform/registry.hpp"
#include "settings/settings.hpp"
#include "support/fake_panel.hpp"
#include "support/fake_vpn_server.hpp"
#include "support/temp_home.hpp"
#include "support/test_ca.hpp"
#include "util/atomic_file.hpp"
#include "close_window.hpp"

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

std::string status_field(const std::string& status, const std::string& name) {
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(name + ":", 0) == 0) return line.substr(name.size() + 1);
  return {};
}

long long number(const std::string& text) { return std::atoll(text.c_str()); }

// utime + stime in clock ticks of one thread (/proc/<tid>/stat would give its whole process's); 0 once
// it has ended.
long long thread_cpu_ticks(const fs::path& task) {
  const auto stat = platform::parse_proc_stat(file_text(task / "stat"));
  return stat ? static_cast<long long>(stat->user_ticks + stat->system_ticks) : 0;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.erase(text.begin());
  return text;
}

struct ProcessSample {
  int root = 0;  // the bench's child this process descends from
  std::string name;
  long long rss_kb = 0;
  long long ticks = 0;
};

struct ThreadSample {
  int pid = 0;
  std::string name;  // "<process>/<thread>"
  long long switches = 0;
  long long ticks = 0;
};

struct Snapshot {
  std::map<int, ProcessSample> processes;
  std::map<int, ThreadSample> threads;
};

// Every process below this one (the bench is their subreaper, so the detached watchdog stays below it
// too), with its threads' context switches: a thread that sleeps on a timer counts one per wake-up.
Snapshot snapshot() {
  std::map<int, int> parent;
  std::map<int, long long> ticks;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::atoi(name.c_str());
    const auto stat = platform::read_proc_stat(pid);
    if (!stat) continue;
    parent[pid] = static_cast<int>(stat->parent);
    ticks[pid] = static_cast<long long>(stat->user_ticks + stat->system_ticks);
  }
  std::set<int> below{::getpid()};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, up] : parent)
      if (below.count(up) && below.insert(pid).second) grew = true;
  }
  below.erase(::getpid());

  Snapshot s;
  for (int pid : below) {
    const fs::path proc = "/proc/" + std::to_string(pid);
    const std::string status = file_text(proc / "status");
    ProcessSample& p = s.processes[pid];
    p.root = pid;
    for (int up = parent[pid]; up != ::getpid() && below.count(up); up = parent[up]) p.root = up;
    p.name = trimmed(status_field(status, "Name"));
    p.rss_kb = number(trimmed(status_field(status, "VmRSS")));
    p.ticks = ticks[pid];
    std::error_code ignored;
    for (const auto& task : fs::directory_iterator(proc / "task", ignored)) {
      const std::string thread_status = file_text(task.path() / "status");
      ThreadSample& t = s.threads[std::atoi(task.path().filename().c_str())];
      t.pid = pid;
      t.name = p.name + "/" + trimmed(status_field(thread_status, "Name"));
      t.switches = number(trimmed(status_field(thread_status, "voluntary_ctxt_switches"))) +
                   number(trimmed(status_field(thread_status, "nonvoluntary_ctxt_switches")));
      t.ticks = thread_cpu_ticks(task.path());
    }
  }
  return s;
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

// Context switches of the process's threads between two snapshots, threads that came and went aside.
long long wake_ups(const Snapshot& first, const Snapshot& last, int pid) {
  long long sum = 0;
  for (const auto& [tid, t] : last.threads)
    if (auto before = first.threads.find(tid); t.pid == pid && before != first.threads.end())
      sum += t.switches - before->second.switches;
  return sum;
}

void report(const std::vector<Snapshot>& samples, pid_t client, pid_t floor, double seconds) {
  const Snapshot& first = samples.front();
  const Snapshot& last = samples.back();
  const double ticks_per_second = static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::printf("idle %.0f s, %zu samples, load at end %s\n", seconds, samples.size(), load_text().c_str());
  std::printf("  %-30s %7s %7s %7s %9s %6s %9s\n", "process", "RSS MB", "end MB", "max MB", "CPU ms", "CPU %",
              "wakes/s");
  auto mb = [](long long kb) { return static_cast<double>(kb) / 1024.0; };
  struct Tree {
    long long first = 0, last = 0, max = 0, wakes = 0;
    double cpu_ms = 0;
  };
  std::map<bool, Tree> trees;  // keyed by "is the floor's"
  for (const Snapshot& s : samples) {
    std::map<bool, long long> sum;
    for (const auto& [pid, p] : s.processes) sum[p.root == floor] += p.rss_kb;
    for (const auto& [is_floor, kb] : sum) trees[is_floor].max = std::max(trees[is_floor].max, kb);
  }
  for (const auto& [pid, p] : first.processes) {
    auto end = last.processes.find(pid);
    if (end == last.processes.end()) continue;
    long long peak = 0;
    for (const Snapshot& s : samples)
      if (auto it = s.processes.find(pid); it != s.processes.end()) peak = std::max(peak, it->second.rss_kb);
    Tree& tree = trees[p.root == floor];
    tree.first += p.rss_kb;
    tree.last += end->second.rss_kb;
    const double cpu_ms = static_cast<double>(end->second.ticks - p.ticks) * 1000.0 / ticks_per_second;
    const long long wakes = wake_ups(first, last, pid);
    tree.cpu_ms += cpu_ms;
    tree.wakes += wakes;
    std::string name = (p.root == floor ? "floor: " : "") + p.name + (pid == client ? " (client)" : "");
    std::printf("  %-30s %7.1f %7.1f %7.1f %9.0f %6.3f %9.2f\n", name.c_str(), mb(p.rss_kb), mb(end->second.rss_kb),
                mb(peak), cpu_ms, cpu_ms / 10.0 / seconds, static_cast<double>(wakes) / seconds);
  }
  for (const auto& [is_floor, t] : trees)
    std::printf("  %-30s %7.1f %7.1f %7.1f %9.0f %6.3f %9.2f\n", is_floor ? "the floor's tree" : "the client's tree",
                mb(t.first), mb(t.last), mb(t.max), t.cpu_ms, t.cpu_ms / 10.0 / seconds,
                static_cast<double>(t.wakes) / seconds);

  struct Woken {
    long long switches, ticks;
    std::string name;
  };
  std::vector<Woken> woke;
  for (const auto& [tid, t] : last.threads)
    if (auto before = first.threads.find(tid); before != first.threads.end()) {
      const bool of_floor = last.processes.count(t.pid) && last.processes.at(t.pid).root == floor;
      woke.push_back(
          {t.switches - before->second.switches, t.ticks - before->second.ticks, (of_floor ? "floor: " : "") + t.name});
    }
  std::sort(woke.begin(), woke.end(), [](const Woken& a, const Woken& b) { return a.switches > b.switches; });
  std::printf("  threads that woke most (context switches over the window, per second, CPU ms):\n");
  for (std::size_t i = 0; i < woke.size() && i < 16 && woke[i].switches > 0; ++i)
    std::printf("    %-40s %8lld %8.2f/s %8.0f\n", woke[i].name.c_str(), woke[i].switches,
                static_cast<double>(woke[i].switches) / seconds,
                static_cast<double>(woke[i].ticks) * 1000.0 / ticks_per_second);
  std::sort(woke.begin(), woke.end(), [](const Woken& a, const Woken& b) { return a.ticks > b.ticks; });
  std::printf("  threads that used most CPU (ms):\n");
  for (std::size_t i = 0; i < woke.size() && i < 8 && woke[i].ticks > 0; ++i)
    std::printf("    %-40s %8.0f\n", woke[i].name.c_str(),
                static_cast<double>(woke[i].ticks) * 1000.0 / ticks_per_second);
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
  if (argc < 2) fail("usage: bench_idle <app folder> [minutes] [step seconds]");
  const fs::path app_dir = argv[1];
  const double minutes = argc > 2 ? std::atof(argv[2]) : 10.0;
  const int step = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const bool open = argc > 4 && std::string(argv[4]) == "open";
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
  std::printf("connected, window %s; idling %.1f min, a sample every %d s\n", open ? "open" : "closed to the tray",
              minutes, step);

  std::vector<Snapshot> samples{snapshot()};
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(minutes * 60));
  while (Clock::now() < end) {
    std::this_thread::sleep_until(std::min(end, Clock::now() + std::chrono::seconds(step)));
    samples.push_back(snapshot());
    if (::waitpid(client, nullptr, WNOHANG) == client) fail("the client ended while idle:\n" + file_text(log));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const bool still_connected = connected();
  if (::waitpid(floor, nullptr, WNOHANG) == floor) fail("the floor ended while idle");
  report(samples, client, floor, seconds);
  std::printf("still connected at the end: %s\n", still_connected ? "yes" : "no");

  ::kill(client, SIGTERM);
  ::kill(floor, SIGTERM);
  ::waitpid(client, nullptr, 0);
  // The watchdog puts the proxy back and ends; WebKit's helpers and the core end with the client.
  while (::waitpid(-1, nullptr, 0) > 0) {
  }
  return 0;
}
