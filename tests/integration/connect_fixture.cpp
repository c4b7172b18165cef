#include "connect_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "account/access_key.hpp"
#include "platform/registry.hpp"
#include "settings/settings.hpp"
#include "support/ports.hpp"
#include "support/processes.hpp"
#include "support/test_ca.hpp"
#include "util/atomic_file.hpp"

namespace velmora {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kUserId = "5f2a1e3c-8d4b-4c6a-9e7f-1a2b3c4d5e6f";
constexpr const char* kCheckHost = "check.test";
constexpr const char* kPbk = "j-FyWZcWexG1V7TKkOh7Cois19z-DCoJXIZl6Nq11qo";
constexpr const char* kPin = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
constexpr const char* kUsersProxy = "proxy.corp.example:3128";

}  // namespace

LoopbackForwarder::LoopbackForwarder(std::string address, std::uint16_t port, std::uint16_t target)
    : address_(std::move(address)), target_(target) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  ::inet_pton(AF_INET, address_.c_str(), &at.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return;
  }
  listen_fd_ = fd;
  thread_ = std::thread([this] { accept_loop(); });
}

LoopbackForwarder::~LoopbackForwarder() {
  stopping_ = true;
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  for (auto& r : relays_) r.detach();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void LoopbackForwarder::accept_loop() {
  while (!stopping_) {
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    relays_.emplace_back([client, target = target_] {
      int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(target);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(upstream, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) test::relay(client, upstream);
      ::close(upstream);
      ::close(client);
    });
  }
}

void ConnectTest::SetUp() {
  AppFixture::SetUp();
  ::unsetenv("VELMORA_STANDIN_CONTROL");
  ::setenv("VELMORA_STANDIN_RECORD", (home.path() / "launches").c_str(), 1);
  ::unsetenv("XRAY_LOCATION_ASSET");

  const test::TestCa& ca = test::TestCa::shared();
  test::ServerCert check = ca.issue({kCheckHost});
  vpn.set_connectivity_host(kCheckHost);
  vpn.set_tls_identity(check.cert_pem, check.key_pem);
  ports = LocalPorts{test::reserve_port(), test::reserve_port(), test::reserve_port(), test::reserve_port()};

  panel.on(links_path(), [this](const test::RecordedRequest&) {
    std::lock_guard lock(panel_mutex_);
    std::string body;
    for (const auto& link : panel_links_) body += link + "\n";
    return test::PanelReply::text(body);
  });
  panel.on(info_path(), account_with_status("active"));

  fs::create_directories(home.path() / "bin");
  fs::create_directories(home.path() / "resources");
  fs::create_symlink(VELMORA_STANDIN_EXE, home.path() / "bin" / "xray");

  auto& registry = platform::Registry::current();
  ASSERT_TRUE(registry.set(platform::kInternetSettingsKey, "ProxyEnable", platform::RegValue::dword(1)).ok());
  ASSERT_TRUE(registry.set(platform::kInternetSettingsKey, "ProxyServer", platform::RegValue::text(kUsersProxy)).ok());
}

void ConnectTest::TearDown() {
  if (client) {
    client->exit();
    EXPECT_TRUE(test::eventually([&] { return running_cores().empty(); })) << "a core outlived the client";
  }
  AppFixture::TearDown();
  client.reset();
  ::unsetenv("VELMORA_STANDIN_CONTROL");
  ::unsetenv("VELMORA_STANDIN_RECORD");
}

void ConnectTest::set_panel_links(std::vector<std::string> links) {
  std::lock_guard lock(panel_mutex_);
  panel_links_ = std::move(links);
}

test::PanelReply ConnectTest::account_with_status(const std::string& status) {
  return test::PanelReply::json(R"({"username":"road","status":")" + status +
                                R"(","used_traffic":1024,"data_limit":null,"expire":null})");
}

ClientOptions ConnectTest::road_options() {
  ClientOptions o = options();
  o.setup.endpoints.panel_url = panel.url("/", "localhost");
  o.setup.endpoints.panel_ip = "127.0.0.1";
  o.setup.endpoints.connectivity_url = std::string("https://") + kCheckHost + "/generate_204";
  o.setup.endpoints.dns_servers = "127.0.0.1";
  return o;
}

void ConnectTest::start_client(std::function<void(CoreSetup&)> tune) { start_client_with(road_options(), std::move(tune)); }

void ConnectTest::start_client_with(ClientOptions o, std::function<void(CoreSetup&)> tune) {
  fs::path root = home.path();
  LocalPorts local = ports;
  o.setup.tune_core = [root, local, tune](CoreSetup& setup) {
    setup.locations = CoreLocations{{root / "bin"}, root / "resources"};
    setup.ports = local;
    setup.ca_file = test::TestCa::shared().ca_file().string();
    setup.timings.port_retry = 50ms;
    setup.timings.probe_retry = 50ms;
    setup.timings.probe_limit = 3s;
    if (tune) tune(setup);
  };
  ASSERT_TRUE(start(std::move(o)).ok());
}

std::string ConnectTest::reality(std::uint16_t port, const std::string& place, const std::string& host) const {
  return std::string("vless://") + kUserId + "@" + host + ":" + std::to_string(port) +
         "?security=reality&sni=www.example.org&pbk=" + kPbk + "&sid=ab12&fp=chrome&type=tcp#" + place;
}

std::string ConnectTest::hysteria(std::uint16_t port, const std::string& place, bool scrambled) const {
  return "hy2://hy-auth@127.0.0.1:" + std::to_string(port) + "?sni=hy.example&pinSHA256=" + kPin +
         (scrambled ? "&obfs=salamander&obfs-password=x" : "") + "#" + place;
}

std::string ConnectTest::cdn(std::uint16_t port, const std::string& place) const {
  return std::string("vless://") + kUserId + "@127.0.0.1:" + std::to_string(port) +
         "?security=tls&sni=cdn.example.net&type=xhttp&path=%2Fapi&fp=firefox#" + place;
}

std::string ConnectTest::label(std::uint16_t port, bool split_hello) {
  return "127.0.0.1:" + std::to_string(port) + (split_hello ? "+split" : "");
}

void ConnectTest::sign_in_with_links(const std::vector<std::string>& links) {
  json args{{"token", account::encode_access_key(kRoadToken, links)}};
  EXPECT_TRUE(call("sign_in", args.dump()).is_null());
}

void ConnectTest::set_prefs(const std::function<void(Prefs&)>& change) {
  ASSERT_TRUE(app().state<Settings>()->update(change).ok());
}

Prefs ConnectTest::prefs() { return app().state<Settings>()->get(); }

std::vector<std::string> ConnectTest::statuses() const {
  std::vector<std::string> out;
  for (const auto& e : shell.events_named("velmora:status")) out.push_back(json::parse(e.payload)["state"]);
  return out;
}

std::vector<std::string> ConnectTest::log_lines() const {
  std::vector<std::string> out;
  for (const auto& e : shell.events_named("velmora:log")) out.push_back(json::parse(e.payload));
  return out;
}

bool ConnectTest::logged(const std::string& line) const {
  auto lines = log_lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool ConnectTest::wait_for_log(const std::string& prefix) const {
  return test::eventually([&] {
    for (const auto& line : log_lines())
      if (line.starts_with(prefix)) return true;
    return false;
  });
}

std::optional<std::uint32_t> ConnectTest::proxy_enable() const {
  auto value = platform::read_dword(platform::Registry::current(), platform::kInternetSettingsKey, "ProxyEnable");
  return value ? *value : std::nullopt;
}

std::optional<std::string> ConnectTest::proxy_server() const {
  auto value = platform::read_text(platform::Registry::current(), platform::kInternetSettingsKey, "ProxyServer");
  return value ? *value : std::nullopt;
}

void ConnectTest::expect_users_proxy() const {
  EXPECT_EQ(proxy_server(), kUsersProxy);
  EXPECT_EQ(proxy_enable(), 1u);
  EXPECT_FALSE(fs::exists(runtime_folder() / "proxy_backup.json"));
}

std::vector<pid_t> ConnectTest::running_cores() const { return test::running_children(VELMORA_STANDIN_EXE); }

std::vector<json> ConnectTest::launches() const {
  std::vector<std::pair<std::int64_t, json>> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(home.path() / "launches", ec)) {
    if (entry.path().extension() != ".json") continue;
    auto text = read_file(entry.path());
    if (!text) continue;
    auto record = json::parse(*text, nullptr, false);
    if (record.is_discarded()) continue;
    found.emplace_back(record.value("start_ms", std::int64_t{0}), std::move(record));
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<json> out;
  for (auto& [at, record] : found) out.push_back(std::move(record));
  return out;
}

void ConnectTest::control(const json& knobs) {
  fs::path file = home.path() / "control.json";
  ASSERT_TRUE(write_file_atomic(file, knobs.dump()).ok());
  ::setenv("VELMORA_STANDIN_CONTROL", file.c_str(), 1);
}

}  // namespace velmora
