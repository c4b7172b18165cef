// Runs the velmora executable for real (under Xvfb, started by CTest) and checks what only a whole
// process shows: the watchdog after kill -9, single instance, start-up switches and clean-up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "connection/system_proxy.hpp"
#include "platform/proc_stat.hpp"
#include "platform/registry.hpp"
#include "platform/unique_fd.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "support/eventually.hpp"
#include "support/processes.hpp"
#include "support/temp_home.hpp"
#include "util/atomic_file.hpp"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::eventually;

// The output of a shell command, or none when it could not be run.
std::optional<std::string> output_of(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  return ::pclose(pipe) == 0 ? std::optional(out) : std::nullopt;
}

class ClientProcess : public ::testing::Test {
 protected:
  test::TempHome home;
  std::vector<pid_t> started;
  std::map<pid_t, fs::path> error_output;
  // Each start's command line and standard error file, in the order of the starts.
  std::vector<std::pair<std::string, fs::path>> starts;
  // What a stopped client leaves running for a moment, each process by a descriptor that tells its end:
  // the web engine's helpers under it (the network helper writes the pages' storage into the home as it
  // ends, a client killed or not) and its watchdog.
  std::vector<platform::UniqueFd> left_running;

  // The client says on standard error when its main page has loaded: the load is handled on the main
  // loop, which runs only after the setup step has returned, so the line also says setup has ended.
  void SetUp() override { ::setenv("VELMORA_REPORT_PAGE_LOAD", "1", 1); }
  // A failed case shows what every client it started said: the reason is often only there. The home
  // goes only once nothing a client started can write into it any more.
  void TearDown() override {
    for (pid_t pid : started) {
      stop(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    EXPECT_TRUE(eventually([&] { return nothing_left_running(); })) << "a process a client started outlived it";
    if (!HasFailure()) return;
    for (const auto& [command, errors] : starts) {
      auto text = read_file(errors);
      std::cerr << "--- standard error of `" << command << "` ---\n"
                << (text ? *text : "(unreadable: " + text.error().message() + ")\n");
    }
    std::cerr << "--- the files under " << home.path().string() << " ---\n";
    std::error_code error;
    for (fs::recursive_directory_iterator it(home.path(), error), end; !error && it != end; it.increment(error))
      std::cerr << it->path().lexically_relative(home.path()).string() << "\n";
    if (error) std::cerr << "(" << error.message() << ")\n";
  }

  fs::path runtime() const { return home.runtime_folder(); }
  platform::Registry registry() const { return platform::Registry(home.registry_file()); }

  pid_t spawn(std::vector<std::string> args) {
    const char* bin = std::getenv("VELMORA_BIN");
    args.insert(args.begin(), bin ? bin : "velmora");
    const fs::path errors = home.path() / ("stderr-" + std::to_string(starts.size()));
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(err, STDERR_FILENO);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(err);
    started.push_back(pid);
    error_output[pid] = errors;
    std::string command;
    for (const auto& a : args) command += (command.empty() ? "" : " ") + a;
    starts.emplace_back(command + " (pid " + std::to_string(pid) + ")", errors);
    return pid;
  }

  // Waits for the process to end; its exit code, or none when it is still running when `limit` passes.
  std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit = 30s) {
    int status = 0;
    if (!eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit)) return std::nullopt;
    std::erase(started, pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Waits for a client told to quit. Its exit waits for the web engine to save the pages' storage for
  // as long as the engine works at it, up to the shell's own limit; the margin is for the rest of the exit.
  std::optional<int> wait_quit(pid_t pid) { return wait_exit(pid, shell::gtk::kStorageSaveLimit + 30s); }

  // The proxy watchdog the client started for our runtime folder, when it is running.
  std::optional<pid_t> watchdog() const {
    for (const auto& process : test::list_processes()) {
      auto args = test::command_line(process.pid);
      if (args && args->size() == 4 && (*args)[1] == "--restore-proxy" && (*args)[3] == runtime().string())
        return process.pid;
    }
    return std::nullopt;
  }

  // Sends a client a signal, having first taken hold of what it would leave running (see left_running).
  void stop(pid_t client, int signal) {
    std::set<pid_t> processes = tree_of(client);
    processes.erase(client);
    if (auto its_watchdog = watchdog()) processes.insert(*its_watchdog);
    for (pid_t pid : processes)
      if (platform::UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); process)
        left_running.push_back(std::move(process));
    ::kill(client, signal);
  }

  // Whether everything stop() took hold of has ended.
  bool nothing_left_running() {
    std::erase_if(left_running, [](const platform::UniqueFd& process) {
      pollfd ended{process.get(), POLLIN, 0};
      return ::poll(&ended, 1, 0) == 1;
    });
    return left_running.empty();
  }

  // The process and every process under it.
  static std::set<pid_t> tree_of(pid_t root) {
    const auto processes = test::list_processes();
    std::set<pid_t> tree{root};
    for (bool grew = true; grew;) {
      grew = false;
      for (const auto& process : processes)
        grew = (tree.count(process.parent) && tree.insert(process.pid).second) || grew;
    }
    return tree;
  }

  // The processor time the client and every process under it (the web engine's helpers) have used.
  static std::uint64_t ticks_of_tree(pid_t root) {
    std::uint64_t ticks = 0;
    for (pid_t pid : tree_of(root))
      if (auto stat = platform::read_proc_stat(pid)) ticks += stat->user_ticks + stat->system_ticks;
    return ticks;
  }

  // Waits for `condition`, which the client brings about. The client's steps have no bound of their own:
  // on a busy machine they take as long as the processor is shared for. So the wait goes on while the
  // client and the web engine under it use processor time, and fails after a round in which they used
  // none (hung, or ended).
  bool while_working(pid_t client, const std::function<bool()>& condition) {
    for (std::uint64_t used = ticks_of_tree(client); !eventually(condition);) {
      const std::uint64_t now_used = ticks_of_tree(client);
      if (now_used == used) return false;
      used = now_used;
    }
    return true;
  }

  // Waits until the client has run its setup step to the end (see SetUp).
  void wait_until_set_up(pid_t client) {
    ASSERT_TRUE(while_working(client, [&] {
      auto text = read_file(error_output.at(client));
      return text && text->find("velmora: page loaded at ") != std::string::npos;
    })) << "the client never finished starting";
  }

  std::vector<std::string> visible_windows() const {
    std::vector<std::string> ids;
    auto out = output_of("xdotool search --onlyvisible --name '^velmora$' 2>/dev/null");
    if (!out) return ids;
    for (std::size_t start = 0, end; (end = out->find('\n', start)) != std::string::npos; start = end + 1)
      ids.push_back(out->substr(start, end - start));
    return ids;
  }
};

TEST_F(ClientProcess, WatchdogWithBadArgumentsReturnsAtOnce) {
  auto reg = registry();
  const std::vector<std::vector<std::string>> cases = {
      {"--restore-proxy"},
      {"--restore-proxy", "1"},
      {"--restore-proxy", "x1", runtime().string()},
      {"--restore-proxy", "-", runtime().string()},
      {"--restore-proxy", "4294967296", runtime().string()},
      {"--restore-proxy", " 1", runtime().string()},
  };
  for (const auto& args : cases) {
    pid_t pid = spawn(args);
    EXPECT_EQ(wait_exit(pid), 0) << args.back();
  }
  EXPECT_FALSE(fs::exists(reg.file()));
  EXPECT_FALSE(fs::exists(runtime()));
}

TEST_F(ClientProcess, WatchdogRestoresTheProxyAfterKill9) {
  pid_t client = spawn({"--minimized"});
  wait_until_set_up(client);
  // The client's own restore at start-up is behind us: from here only the watchdog can restore. The
  // client starts the watchdog aside while it goes on starting, so the page may load first.
  ASSERT_TRUE(eventually([&] { return watchdog().has_value(); })) << "the client started no watchdog";
  // Point the proxy at the client as a connect would.
  auto reg = registry();
  const char* key = platform::kInternetSettingsKey;
  ASSERT_TRUE(reg.set(key, "ProxyEnable", platform::RegValue::dword(1)).ok());
  ASSERT_TRUE(reg.set(key, "ProxyServer", platform::RegValue::text("127.0.0.1:1081")).ok());
  ASSERT_TRUE(
      write_file_atomic(runtime() / "proxy_backup.json",
                        R"({"proxy_enable":0,"proxy_server":"corp:3128","proxy_override":null,"auto_config_url":null})")
          .ok());
  stop(client, SIGKILL);
  ASSERT_TRUE(wait_exit(client).has_value());
  auto restored = [&] {
    auto server = platform::read_text(reg, key, "ProxyServer");
    return server && *server == std::optional<std::string>("corp:3128") && !fs::exists(runtime() / "proxy_backup.json");
  };
  EXPECT_TRUE(eventually(restored));
  EXPECT_EQ(**platform::read_dword(reg, key, "ProxyEnable"), 0u);
  EXPECT_TRUE(eventually([&] { return !watchdog(); })) << "the watchdog stayed after restoring";
}

TEST_F(ClientProcess, SecondStartHandsOverAndExits) {
  pid_t first = spawn({"--minimized"});
  wait_until_set_up(first);
  EXPECT_TRUE(visible_windows().empty());
  // A second start must not touch the first one's files.
  std::ofstream(runtime() / "config.json") << "{}";
  pid_t second = spawn({});
  EXPECT_EQ(wait_exit(second), 0);
  EXPECT_TRUE(fs::exists(runtime() / "config.json"));
  EXPECT_TRUE(while_working(first, [&] { return !visible_windows().empty(); }));
  int status = 0;
  EXPECT_EQ(::waitpid(first, &status, WNOHANG), 0) << "the first client ended";
}

TEST_F(ClientProcess, StartUpRemovesStaleCoreFilesAndQuitsOnTerm) {
  fs::create_directories(runtime());
  std::ofstream(runtime() / "config.json") << "{}";
  std::ofstream(runtime() / "config.json.tmp") << "{";
  pid_t client = spawn({});
  wait_until_set_up(client);
  EXPECT_FALSE(fs::exists(runtime() / "config.json"));
  EXPECT_FALSE(fs::exists(runtime() / "config.json.tmp"));
  EXPECT_TRUE(while_working(client, [&] { return !visible_windows().empty(); }));
  stop(client, SIGTERM);
  EXPECT_EQ(wait_quit(client), 0);
}

// A picture of the window, saved under `name` among the run's artifacts: how many pixels have each
// colour ("#RRGGBB"); empty when no picture could be taken.
std::map<std::string, long> colours_of_window(const std::string& window, const std::string& name) {
  const fs::path shot = fs::path(VELMORA_ARTIFACT_DIR) / name;
  fs::create_directories(shot.parent_path());
  std::map<std::string, long> counts;
  if (!output_of("import -window " + window + " '" + shot.string() + "' 2>/dev/null")) return counts;
  // One line per colour: "   13531: (232,235,239) #E8EBEF srgb(232,235,239)".
  auto histogram = output_of("convert '" + shot.string() + "' -format %c histogram:info:- 2>/dev/null");
  std::istringstream lines(histogram.value_or(""));
  for (std::string line; std::getline(lines, line);) {
    const auto hash = line.find(" #");
    if (hash != std::string::npos && line.size() >= hash + 8)
      counts[line.substr(hash + 1, 7)] = std::atol(line.c_str());
  }
  return counts;
}

TEST_F(ClientProcess, MainWindowShowsTheSignInScreen) {
  pid_t client = spawn({});
  wait_until_set_up(client);
  // The window is taken from the search that found it: a later search may find none, since xdotool's
  // search fails when no window matches at that moment or when a window goes away while it looks.
  std::string window;
  ASSERT_TRUE(while_working(client, [&] {
    const auto found = visible_windows();
    if (!found.empty()) window = found.front();
    return !found.empty();
  }));
  // The page asks `signed_in` through the bridge and, on its answer, draws the sign-in screen with the
  // key field focused and the Sign in button disabled (a wide pill in the disabled fill, light palette).
  // Typing one character makes a short key of it, which enables the button: its pill turns to the text
  // colour. A page that is blank, stuck before the answer, or another screen shows neither.
  constexpr const char* kDisabledFill = "#E8EBEF";
  constexpr const char* kEnabledFill = "#1B2733";
  constexpr long kButtonArea = 8000;
  std::map<std::string, long> before;
  EXPECT_TRUE(while_working(client, [&] {
    before = colours_of_window(window, "client_sign_in.png");
    return before[kDisabledFill] >= kButtonArea;
  })) << "no disabled Sign in button";
  // The field is focused in the first frame that shows the screen, so the key reaches it.
  ASSERT_TRUE(output_of("xdotool windowfocus --sync " + window + " type a"));
  EXPECT_TRUE(while_working(client, [&] {
    auto after = colours_of_window(window, "client_sign_in_typed.png");
    return after[kEnabledFill] - before[kEnabledFill] >= kButtonArea && after[kDisabledFill] < kButtonArea / 10;
  })) << "typing into the key field did not enable Sign in";
  // The page keeps its storage (theme, language) in the client's own folder, private to the user.
  const fs::path web_data = home.path() / "data" / "com.velmora.app" / "webview";
  EXPECT_TRUE(fs::is_directory(web_data));
  EXPECT_EQ(fs::status(web_data).permissions() & fs::perms::mask, fs::perms::owner_all);
  stop(client, SIGTERM);
  EXPECT_EQ(wait_quit(client), 0);
}

}  // namespace
}  // namespace velmora
