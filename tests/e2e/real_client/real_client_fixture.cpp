/*
 * Runs the built client as a real process and drives it like a person would. SetUp claims the
 * fixed ports and starts the fake panel, VPN server and tray host. It also gives the client a
 * private home whose registry holds users_proxy(). Tests then launch or sign in, read the window
 * through ScreenReader, and use desktop helpers to click and type, each wait failing the test with
 * a screenshot and the screen's contents. TearDown kills and reaps the client, then waits for its
 * core and watchdog to go, because the next test reuses the same ports.
 */
#include "e2e/real_client/real_client_fixture.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iostream>
#include <thread>

#include "account/access_key.hpp"
#include "account/credential_storage.hpp"
#include "app/client_app.hpp"
#include "app/setup.hpp"
#include "build_settings.hpp"
#include "e2e/real_client/desktop.hpp"
#include "net/http_url.hpp"
#include "platform/credential_store.hpp"
#include "support/files.hpp"
#include "support/processes.hpp"
#include "support/test_ca.hpp"
#include "support/test_links.hpp"

// posix_spawn hands this to the client, so it inherits the SSL_CERT_FILE and unset variables that
// SetUp applies to this process.
extern char** environ;

namespace velmora::e2e {
namespace fs = std::filesystem;
using platform::RegValue;

namespace {

// The core's listeners: the client binds them at fixed ports of its own.
constexpr std::uint16_t kProductPorts[] = {1080, 1081, 1082, 1083};
// Runs of this many characters are typed at once: short enough that a lost key press is found and
// typed again before the next run starts.
constexpr std::size_t kTypingRun = 24;

// Set by the build; the client executable and its staged core both live here.
fs::path app_dir() { return VELMORA_E2E_APP_DIR; }

// This test's screenshots.
fs::path artifacts() {
  // One folder per test, named suite.test, so shot() numbering restarts cleanly after SetUp
  // removes it.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return fs::path(VELMORA_E2E_ARTIFACT_DIR) / (std::string(info->test_suite_name()) + "." + info->name());
}

}  // namespace

// SetUp writes these values and tests compare proxy_values() against them to check that the client
// restored the user's settings.
ProxyValues users_proxy() {
  return {RegValue::dword(1), RegValue::text("proxy.corp.example:3128"), RegValue::text("<local>;*.corp.example"),
          RegValue::text("http://wpad.corp.example/proxy.pac")};
}

void RealClient::hold_port(std::uint16_t port) {
  std::unique_ptr<PortHold> hold;
  // Another run keeps the port for one test at a time, so the wait ends well before the limit.
  eventually(
      [&] {
        // Each try builds a fresh PortHold, so the previous attempt's hold is destroyed before the
        // next one is made.
        hold = std::make_unique<PortHold>(port);
        return hold->held();
      },
      std::chrono::minutes(4));
  ASSERT_TRUE(hold->held()) << hold->why();
  // Kept in holds_ so the port stays taken until the fixture is destroyed.
  holds_.push_back(std::move(hold));
}

void RealClient::SetUp() {
  auto panel_url = net::parse_http_url(build::panel_url);
  ASSERT_TRUE(panel_url) << "this build's panel address is not usable: " << build::panel_url;
  // The fake panel can only stand behind the built-in address when it resolves to loopback.
  ASSERT_TRUE(panel_url->host == "localhost" && std::string(build::panel_ip) == "127.0.0.1")
      << "build with the e2e preset: the panel must be localhost pinned to 127.0.0.1, not " << build::panel_url;
  auto check_url = net::parse_http_url(build::connectivity_url);
  ASSERT_TRUE(check_url && check_url->https) << build::connectivity_url;

  // Ports are claimed before anything binds them, so a parallel run cannot take one halfway
  // through SetUp.
  for (std::uint16_t port : kProductPorts) ASSERT_NO_FATAL_FAILURE(hold_port(port));
  ASSERT_NO_FATAL_FAILURE(hold_port(panel_url->port));

  std::error_code ignored;
  // Screenshots from an earlier run of the same test would otherwise mix with this run's numbered
  // ones.
  fs::remove_all(artifacts(), ignored);
  home_ = std::make_unique<test::TempHome>();
  ::setenv("SSL_CERT_FILE", test::TestCa::shared().ca_file().c_str(), 1);
  // Cleared here so values from the outer environment never reach the spawned client.
  for (const char* name : {"VELMORA_STANDIN_CONTROL", "VELMORA_STANDIN_RECORD", "XRAY_LOCATION_ASSET", "NO_AT_BRIDGE"})
    ::unsetenv(name);

  door = std::make_unique<PanelDoor>(panel_url->port, panel.port());
  ASSERT_TRUE(door->bound()) << "cannot bind the panel's port " << panel_url->port;
  // When the door stays shut, the panel's port refuses connections until a test opens it.
  if (!panel_starts_down) {
    ASSERT_TRUE(door->open());
  }

  // The VPN server answers the connectivity check with a certificate for that host, signed by the
  // CA that SSL_CERT_FILE trusts.
  const test::ServerCert check = test::TestCa::shared().issue({check_url->host});
  vpn.set_connectivity_host(check_url->host);
  vpn.set_tls_identity(check.cert_pem, check.key_pem);

  tray = std::make_unique<test::TrayHost>();
  ASSERT_TRUE(tray->serving()) << "no tray host: the session bus refused the watcher's name";

  const ProxyValues user = users_proxy();
  auto reg = registry();
  const char* key = platform::kInternetSettingsKey;
  // Every proxy value is set before launch, so any change the client makes shows up against a
  // known starting state.
  ASSERT_TRUE(reg.set(key, "ProxyEnable", *user.enable).ok());
  ASSERT_TRUE(reg.set(key, "ProxyServer", *user.server).ok());
  ASSERT_TRUE(reg.set(key, "ProxyOverride", *user.override_list).ok());
  ASSERT_TRUE(reg.set(key, "AutoConfigURL", *user.auto_config).ok());
}

void RealClient::TearDown() {
  if (client > 0) {
    shot("end");
    // A client that already ended is only reaped; a live one is killed first so wait_exit cannot
    // reach its limit.
    if (running()) ::kill(client, SIGKILL);
    wait_exit();
  }
  // The next test takes the same ports: the core and the watchdog must be gone first.
  EXPECT_TRUE(eventually([&] { return cores().empty(); })) << "a core outlived the client";
  EXPECT_TRUE(eventually([&] { return !watchdog_running(); })) << "the watchdog outlived the client";
  // The client's own log is printed only for failed tests, where it explains what the screen could
  // not.
  if (home_ && HasFailure()) std::cerr << "client output:\n" << test::file_text(home_->path() / "client.log");
}

void RealClient::launch() {
  ASSERT_NO_FATAL_FAILURE(start_process());
  // Either screen counts: the key field for a new user, or the Connect button when a stored key
  // signs in at start.
  wait_for("the sign-in or the home screen", [](const std::vector<Element>& e) {
    const Element* field = find(e, "password text", "Access key");
    return field ? field : find(e, "push button", "Connect");
  });
  auto window = desktop::window_named("velmora");
  ASSERT_TRUE(window) << "no visible window titled velmora";
  // Key presses from xdotool go to the focused window, so focus must be set before any typing.
  desktop::focus(*window);
  shot("started");
}

void RealClient::set_log_window_beside_main(int x) {
  std::optional<std::string> log_window;
  ASSERT_TRUE(eventually([&] { return (log_window = desktop::window_named("velmora troubleshooting")).has_value(); }))
      << "the troubleshooting window did not open";
  const auto main_window = desktop::window_named("velmora");
  ASSERT_TRUE(main_window) << "no visible window titled velmora";
  // --sync waits for each move to finish, so the windows stand in place before the next step reads
  // their positions.
  ASSERT_EQ(run_tool({"xdotool", "windowmove", "--sync", *main_window, "0", "0"}).code, 0);
  ASSERT_EQ(run_tool({"xdotool", "windowmove", "--sync", *log_window, std::to_string(x), "0"}).code, 0);
  desktop::focus(*main_window);
}

void RealClient::start_process() {
  const fs::path exe = app_dir() / "velmora";
  const std::string log = (home_->path() / "client.log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The log is opened for append, so output from several launches in one test accumulates in a
  // single file.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
  // Cleared so running() does not report the previous process's end for the new one.
  exit_status_.reset();
  const int spawned = ::posix_spawn(&client, exe.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0) << "cannot start " << exe;
}

std::string RealClient::client_output() const { return test::file_text(home_->path() / "client.log"); }

bool RealClient::running() {
  if (client <= 0 || exit_status_) return false;
  int status = 0;
  // waitpid returns the pid only once the child has ended; any other result counts as still
  // running.
  if (::waitpid(client, &status, WNOHANG) != client) return true;
  // Stored because a reaped child cannot be waited for again, and later callers still need its
  // status.
  exit_status_ = status;
  return false;
}

std::optional<int> RealClient::wait_exit(std::chrono::seconds limit) {
  if (client <= 0) return std::nullopt;
  if (!eventually([&] { return !running(); }, limit)) return std::nullopt;
  // Marks the client as reaped, so TearDown and later calls skip it.
  client = -1;
  const int status = *exit_status_;
  // A process killed by SIGKILL (9) reports 128 + 9 = 137, the way a shell does.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<Element> RealClient::screen() const { return reader_.elements(); }

std::optional<Element> RealClient::wait_for(const std::string& what,
                                            const std::function<const Element*(const std::vector<Element>&)>& match,
                                            std::chrono::seconds limit) {
  std::optional<Element> found;
  std::vector<Element> last;
  eventually(
      [&] {
        last = screen();
        if (const Element* e = match(last)) found = *e;
        // A client that ended stops the wait at once, instead of polling an empty screen until the
        // limit.
        return found.has_value() || (client > 0 && !running());
      },
      limit);
  if (!found) {
    shot("missing");
    std::string ended;
    if (client > 0 && !running()) {
      const int status = *exit_status_;
      ended = WIFEXITED(status) ? " (the client has ended with code " + std::to_string(WEXITSTATUS(status)) + ")"
                                : " (the client was ended by signal " + std::to_string(WTERMSIG(status)) + ")";
    }
    // describe(last) shows the final screen read, so the failure message reports what the window
    // held at the limit.
    ADD_FAILURE() << "the window never showed " << what << ended << "; it shows:\n" << describe(last);
  }
  return found;
}

std::optional<Element> RealClient::wait_for_button(const std::string& name, std::chrono::seconds limit) {
  return wait_for(
      "the main button \"" + name + "\", enabled",
      [&](const std::vector<Element>& e) -> const Element* {
        // The lowest push button is the main one; a tab with the same name sits higher up.
        const Element* button = find_lowest(e, "push button");
        return button && button->name == name && button->enabled ? button : nullptr;
      },
      limit);
}

std::optional<std::string> RealClient::sign_in_error() const {
  const auto elements = screen();
  // The first notification node in tree order is taken as the error line.
  if (const Element* alert = find(elements, "notification")) return alert->text;
  return std::nullopt;
}

void RealClient::type_key(const std::string& key) {
  auto field = wait_for("the access key field", [](const auto& e) { return find(e, "password text", "Access key"); });
  ASSERT_TRUE(field);
  ASSERT_TRUE(desktop::click_at(field->centre_x(), field->centre_y()));
  auto count = [&] {
    const auto elements = screen();
    const Element* f = find(elements, "password text", "Access key");
    // A missing field counts as size_t(-1), which never equals any wanted length, so a wait on it
    // runs until its limit.
    return f ? f->characters() : std::size_t(-1);
  };
  auto reaches = [&](std::size_t wanted) { return eventually([&] { return count() == wanted; }, 10s); };
  // Ctrl+A then BackSpace clears any key left from an earlier try or a stored value.
  ASSERT_TRUE(desktop::keys({"ctrl+a", "BackSpace"}));
  ASSERT_TRUE(reaches(0)) << "the key field could not be emptied";
  // A 50-character key goes in runs starting at 0, 24 and 48, the last holding 2 characters.
  for (std::size_t at = 0; at < key.size(); at += kTypingRun) {
    const std::string run = key.substr(at, kTypingRun);
    bool arrived = false;
    // Each run gets at most three tries; with the run at 24 stopping at 40 characters, 16
    // BackSpaces bring the field back to 24.
    for (int attempt = 0; attempt < 3 && !arrived; ++attempt) {
      ASSERT_TRUE(desktop::type(run));
      arrived = reaches(at + run.size());
      if (arrived) break;
      // Some presses were lost: take back what arrived of this run and type it again.
      const std::size_t got = count();
      if (got > at) {
        ASSERT_TRUE(desktop::keys(std::vector<std::string>(got - at, "BackSpace")));
      }
      // Typing again starts only once the field is back to the run's start, so no character is
      // doubled.
      ASSERT_TRUE(reaches(at)) << "the key field holds " << count() << " characters, not " << at;
    }
    ASSERT_TRUE(arrived) << "characters " << at << " to " << at + run.size() << " never arrived";
  }
}

void RealClient::press_enter() { ASSERT_TRUE(desktop::keys({"Return"})); }

void RealClient::click_button(const std::string& name) {
  auto button = wait_for_button(name);
  ASSERT_TRUE(button);
  ASSERT_TRUE(desktop::click_at(button->centre_x(), button->centre_y()));
}

void RealClient::click_on(const std::string& role, const std::string& name) {
  ASSERT_NO_FATAL_FAILURE(
      click(wait_for(role + " \"" + name + "\", enabled", [&](const std::vector<Element>& e) -> const Element* {
        const Element* found = find(e, role, name);
        return found && found->enabled ? found : nullptr;
      })));
}

void RealClient::click(std::optional<Element> node) {
  ASSERT_NO_FATAL_FAILURE(scroll_to(node));
  // node was updated by scroll_to, so this clicks where the node shows after any scrolling.
  ASSERT_TRUE(desktop::click_at(node->centre_x(), node->centre_y()));
}

void RealClient::scroll_to(std::optional<Element>& node) {
  ASSERT_TRUE(node);
  // Below the window's edge: the wheel brings it up, as a person scrolls to it.
  for (int turn = 0; turn < 10; ++turn) {
    const auto elements = screen();
    const Element* frame = find(elements, "frame");
    ASSERT_TRUE(frame) << "no window";
    // The node is reachable once its centre is above the frame's bottom edge.
    if (node->centre_y() < frame->y + frame->height) break;
    ASSERT_TRUE(desktop::scroll_at(frame->centre_x(), frame->centre_y(), 3));
    // Read again until the page has moved under the wheel.
    const int was = node->y;
    eventually(
        [&] {
          const auto now = screen();
          auto it = std::find_if(now.begin(), now.end(), [&](const Element& e) {
            // Nodes are matched again by role, name and text because each read builds new copies
            // with new positions.
            return e.role == node->role && e.name == node->name && e.text == node->text;
          });
          if (it == now.end()) return false;
          node = *it;
          // Done once the node has moved; if it never does, the wait ends after 5 s and the next
          // turn reads again.
          return node->y != was;
        },
        5s);
  }
}

void RealClient::close_to_tray() {
  ASSERT_NO_FATAL_FAILURE(click_on("push button", "Close"));
  // Only the window's disappearance is checked here; the process must still be running for the
  // client to have gone to the tray.
  ASSERT_TRUE(eventually([] { return !desktop::window_named("velmora"); })) << "the window was not hidden";
  EXPECT_TRUE(running());
}

std::optional<Element> RealClient::wait_for_heading(const std::string& title, std::chrono::seconds limit) {
  return wait_for(
      "the heading \"" + title + "\"", [&](const std::vector<Element>& e) { return find_text(e, "heading", title); },
      limit);
}

std::optional<Element> RealClient::wait_for_text_containing(const std::string& part, std::chrono::seconds limit) {
  return wait_for(
      "a text holding \"" + part + "\"", [&](const std::vector<Element>& e) { return find_containing(e, part); },
      limit);
}

void RealClient::sign_in(const std::string& token) {
  // The panel's links path for this token returns one share link to a fresh port on the fake VPN
  // server.
  route = vpn.add_port(test::Behaviour::ok());
  panel.on(links_path(token), test::PanelReply::text(route_link(route) + "\n"));
  ASSERT_NO_FATAL_FAILURE(launch());
  // The long key carries the same route, so sign-in works whether the client reads the route from
  // the key or from the panel.
  ASSERT_NO_FATAL_FAILURE(type_key(long_key(token, route)));
  press_enter();
  ASSERT_TRUE(wait_for_button("Connect"));
}

void RealClient::shot(const std::string& name) {
  char number[16];
  // Zero-padded numbers keep the files in order: the third shot, named end, is saved as
  // 03-end.png.
  std::snprintf(number, sizeof number, "%02d-", ++shots_);
  desktop::screenshot(artifacts() / (number + name + ".png"));
}

fs::path RealClient::home() const { return home_->path(); }

fs::path RealClient::runtime_folder() const {
  auto folder = runtime_dir();
  // An empty path when no runtime folder is known.
  return folder ? *folder : fs::path();
}

fs::path RealClient::config_folder() const { return home_->config_folder(); }

// A new Registry over the home's registry file on each call, so every read sees what the client
// wrote last.
platform::Registry RealClient::registry() const { return platform::Registry(home_->registry_file()); }

ProxyValues RealClient::proxy_values() const {
  auto reg = registry();
  auto value = [&](const char* name) -> std::optional<RegValue> {
    auto got = reg.get(platform::kInternetSettingsKey, name);
    // A failed read yields no value, so it compares the same as an unset one.
    return got ? *got : std::nullopt;
  };
  return {value("ProxyEnable"), value("ProxyServer"), value("ProxyOverride"), value("AutoConfigURL")};
}

std::optional<std::string> RealClient::stored_token() const {
  platform::FileCredentialStore store(credential_store_folder());
  auto folder = app_data_dir();
  // The storage is built from the same file store and app data folder for each call, and reads
  // what the client stored.
  account::CredentialStorage storage(store, folder ? std::optional<fs::path>(*folder) : std::nullopt);
  auto token = storage.load_credentials();
  return token ? *token : std::nullopt;
}

void RealClient::clear_stored_key() const {
  platform::FileCredentialStore store(credential_store_folder());
  auto folder = app_data_dir();
  account::CredentialStorage storage(store, folder ? std::optional<fs::path>(*folder) : std::nullopt);
  ASSERT_TRUE(storage.clear_credentials().ok());
}

std::vector<std::string> RealClient::stored_links() const {
  platform::FileCredentialStore store(credential_store_folder());
  auto folder = app_data_dir();
  account::CredentialStorage storage(store, folder ? std::optional<fs::path>(*folder) : std::nullopt);
  auto links = storage.saved_links();
  return links ? *links : std::vector<std::string>{};
}

std::string RealClient::route_link(std::uint16_t vpn_port) const { return test::reality_link(vpn_port, "Oslo"); }

std::string RealClient::long_key(const std::string& token, std::uint16_t vpn_port) const {
  return account::encode_access_key(token, {route_link(vpn_port)});
}

test::PanelReply RealClient::account_reply(const std::string& status) {
  // used_traffic is 1024 with no data limit and no expiry; only the status changes between
  // replies.
  return test::PanelReply::json(R"({"username":"road","status":")" + status +
                                R"(","used_traffic":1024,"data_limit":null,"expire":null})");
}

std::vector<test::RecordedRequest> RealClient::panel_requests_to(const std::string& path) const {
  std::vector<test::RecordedRequest> out;
  for (auto& request : panel.requests())
    if (request.path == path) out.push_back(request);
  return out;
}

// Matched by the staged core's executable path, so cores of other programs are never counted.
std::vector<pid_t> RealClient::cores() const { return test::processes_running(app_dir() / "xray"); }

bool RealClient::watchdog_running() const {
  const std::string folder = runtime_folder().string();
  for (const auto& process : test::list_processes()) {
    const auto args = test::command_line(process.pid);
    // A watchdog counts only when it has --restore-proxy and some argument naming this client's
    // runtime folder, which leaves out other runs' watchdogs.
    if (args && std::find(args->begin(), args->end(), "--restore-proxy") != args->end() &&
        std::any_of(args->begin(), args->end(), [&](const std::string& arg) { return arg.find(folder) != arg.npos; }))
      return true;
  }
  return false;
}

}  // namespace velmora::e2e
