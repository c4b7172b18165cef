// Runs the velmora executable for real (under Xvfb, started by CTest) and checks what only a whole
// process shows: the watchdog after kill -9, single instance, start-up switches and clean-up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "connection/system_proxy.hpp"
#include "platform/registry.hpp"
#include "support/temp_dir.hpp"
#include "util/atomic_file.hpp"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ClientProcess : public ::testing::Test {
 protected:
  TempDir home;
  std::vector<pid_t> started;

  void SetUp() override {
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home.path() / "state").c_str(), 1);
  }
  void TearDown() override {
    for (pid_t pid : started) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  fs::path runtime() const { return home.path() / "data" / "com.velmora.app" / "runtime"; }
  platform::Registry registry() const { return platform::Registry(home.path() / "state" / "velmora" / "registry.json"); }

  pid_t spawn(std::vector<std::string> args) {
    const char* bin = std::getenv("VELMORA_BIN");
    args.insert(args.begin(), bin ? bin : "velmora");
    pid_t pid = ::fork();
    if (pid == 0) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    started.push_back(pid);
    return pid;
  }

  // Waits for the process to end; its exit code, or none when it is still running at the deadline.
  std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        std::erase(started, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  template <class F>
  bool eventually(F condition, std::chrono::milliseconds limit = 15s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition()) return true;
      std::this_thread::sleep_for(25ms);
    }
    return condition();
  }

  // The proxy watchdog the client started for our runtime folder is running.
  bool watchdog_running() {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::ifstream in(entry.path() / "cmdline", std::ios::binary);
      std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (cmdline.find("--restore-proxy") != std::string::npos && cmdline.find(runtime().string()) != std::string::npos)
        return true;
    }
    return false;
  }

  // Waits until the client is through its setup step: the watchdog is started early in it, and the
  // rest of the step takes a few milliseconds.
  void wait_until_set_up() {
    ASSERT_TRUE(eventually([&] { return watchdog_running(); }, 30s));
    std::this_thread::sleep_for(300ms);
  }

  std::string visible_windows() {
    std::string out;
    FILE* p = ::popen("xdotool search --onlyvisible --name '^velmora$' 2>/dev/null", "r");
    if (!p) return out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
    return out;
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
    EXPECT_EQ(wait_exit(pid, 10s), 0) << args.back();
  }
  EXPECT_FALSE(fs::exists(reg.file()));
  EXPECT_FALSE(fs::exists(runtime()));
}

TEST_F(ClientProcess, WatchdogRestoresTheProxyAfterKill9) {
  pid_t client = spawn({"--minimized"});
  wait_until_set_up();
  // Point the proxy at the client as a connect would.
  auto reg = registry();
  const char* key = platform::kInternetSettingsKey;
  ASSERT_TRUE(reg.set(key, "ProxyEnable", platform::RegValue::dword(1)).ok());
  ASSERT_TRUE(reg.set(key, "ProxyServer", platform::RegValue::text("127.0.0.1:1081")).ok());
  ASSERT_TRUE(write_file_atomic(runtime() / "proxy_backup.json",
                                R"({"proxy_enable":0,"proxy_server":"corp:3128","proxy_override":null,"auto_config_url":null})")
                  .ok());
  ::kill(client, SIGKILL);
  ASSERT_TRUE(wait_exit(client, 10s).has_value());
  auto restored = [&] {
    auto server = platform::read_text(reg, key, "ProxyServer");
    return server && *server == std::optional<std::string>("corp:3128") && !fs::exists(runtime() / "proxy_backup.json");
  };
  EXPECT_TRUE(eventually(restored, 10s));
  EXPECT_EQ(**platform::read_dword(reg, key, "ProxyEnable"), 0u);
}

TEST_F(ClientProcess, SecondStartHandsOverAndExits) {
  pid_t first = spawn({"--minimized"});
  wait_until_set_up();
  EXPECT_TRUE(visible_windows().empty());
  // A second start must not touch the first one's files.
  std::ofstream(runtime() / "config.json") << "{}";
  pid_t second = spawn({});
  EXPECT_EQ(wait_exit(second, 20s), 0);
  EXPECT_TRUE(fs::exists(runtime() / "config.json"));
  EXPECT_TRUE(eventually([&] { return !visible_windows().empty(); }));
  EXPECT_FALSE(wait_exit(first, 100ms).has_value());
}

TEST_F(ClientProcess, StartUpRemovesStaleCoreFilesAndQuitsOnTerm) {
  fs::create_directories(runtime());
  std::ofstream(runtime() / "config.json") << "{}";
  std::ofstream(runtime() / "config.json.tmp") << "{";
  pid_t client = spawn({});
  wait_until_set_up();
  ASSERT_TRUE(eventually([&] { return !fs::exists(runtime() / "config.json"); }));
  EXPECT_FALSE(fs::exists(runtime() / "config.json.tmp"));
  EXPECT_TRUE(eventually([&] { return !visible_windows().empty(); }));
  ::kill(client, SIGTERM);
  EXPECT_EQ(wait_exit(client, 20s), 0);
}

TEST_F(ClientProcess, MainWindowShowsTheSignInScreen) {
  pid_t client = spawn({});
  wait_until_set_up();
  // The page asks `signed_in` through the bridge and draws the sign-in screen on its answer; a blank
  // or one-colour window means the page or the bridge did not work.
  fs::path shot = fs::path(VELMORA_ARTIFACT_DIR) / "client_sign_in.png";
  fs::create_directories(shot.parent_path());
  auto colours = [&] {
    if (std::system(("import -window root '" + shot.string() + "' 2>/dev/null").c_str()) != 0) return 0;
    FILE* p = ::popen(("convert '" + shot.string() + "' -format %k info:").c_str(), "r");
    char buf[64] = {};
    int n = p && std::fgets(buf, sizeof buf, p) ? std::atoi(buf) : 0;
    if (p) ::pclose(p);
    return n;
  };
  EXPECT_TRUE(eventually([&] { return colours() > 16; }, 30s));
  // The page keeps its storage (theme, language) in the client's own folder, private to the user.
  const fs::path web_data = home.path() / "data" / "com.velmora.app" / "webview";
  EXPECT_TRUE(fs::is_directory(web_data));
  EXPECT_EQ(fs::status(web_data).permissions() & fs::perms::mask, fs::perms::owner_all);
  ::kill(client, SIGTERM);
  EXPECT_EQ(wait_exit(client, 20s), 0);
}

}  // namespace
}  // namespace velmora
