#include "core_process_fixture.hpp"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "connection/connection_context.hpp"
#include "connection/local_ports.hpp"
#include "support/ports.hpp"
#include "support/processes.hpp"
#include "support/test_ca.hpp"
#include "util/atomic_file.hpp"

namespace velmora {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

boost::asio::awaitable<void> record_exit(std::shared_ptr<ExitReports> reports, std::uint64_t generation,
                                         std::string reason) {
  reports->add(generation, std::move(reason));
  co_return;
}

boost::asio::awaitable<std::uint64_t> put_session(std::shared_ptr<CoreManager> manager, CoreProcess process) {
  auto slot = co_await manager->session.lock();
  Session session;
  session.generation = manager->next_generation();
  session.process = std::move(process);
  std::uint64_t generation = session.generation;
  *slot = std::move(session);
  co_return generation;
}

boost::asio::awaitable<void> take_session(std::shared_ptr<CoreManager> manager) {
  auto slot = co_await manager->session.lock();
  slot->reset();
}

LocalPorts free_local_ports() {
  return LocalPorts{test::reserve_port(), test::reserve_port(), test::reserve_port(), test::reserve_port()};
}


}  // namespace

void ExitReports::add(std::uint64_t generation, std::string reason) {
  std::lock_guard lock(mutex_);
  reports_.emplace_back(generation, std::move(reason));
  changed_.notify_all();
}

std::vector<std::pair<std::uint64_t, std::string>> ExitReports::wait_for(std::size_t count) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, 10s, [&] { return reports_.size() >= count; });
  return reports_;
}

std::vector<std::pair<std::uint64_t, std::string>> ExitReports::all() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

CoreProcessTest::CoreProcessTest() {
  ::unsetenv("VELMORA_STANDIN_CONTROL");
  ::setenv("VELMORA_STANDIN_RECORD", (root.path() / "launches").c_str(), 1);
  ::unsetenv("XRAY_LOCATION_ASSET");

  const test::TestCa& ca = test::TestCa::shared();
  test::ServerCert check = ca.issue({kCheckHost});
  vpn.set_connectivity_host(kCheckHost);
  vpn.set_tls_identity(check.cert_pem, check.key_pem);

  panel_links = {"vless://" + std::string(kUserId) +
                 "@fresh.example:443?security=reality&sni=www.example.org&pbk=PBK&fp=chrome#Fresh"};
  panel.on("/sub/" + std::string(kToken) + "/links", [this](const test::RecordedRequest&) {
    std::string body;
    for (const auto& link : panel_links) body += link + "\n";
    return test::PanelReply::text(body);
  });

  fs::create_directories(root.path() / "bin");
  fs::create_directories(root.path() / "resources");
  fs::create_symlink(VELMORA_STANDIN_EXE, root.path() / "bin" / "xray");

  credentials = std::make_shared<account::CredentialStorage>(store, root.path() / "app-data");
  app.manage(credentials);

  setup.panel_url = panel.url("/", "localhost");
  setup.endpoints.connectivity_url = std::string("https://") + kCheckHost + "/generate_204";
  setup.endpoints.dns_servers = "127.0.0.1";
  setup.runtime_dir = root.path() / "runtime";
  setup.locations = CoreLocations{{root.path() / "bin"}, root.path() / "resources"};
  setup.ports = free_local_ports();
  setup.ca_file = ca.ca_file().string();
  setup.timings.port_retry = 10ms;
  setup.timings.probe_retry = 50ms;
  use_timings(setup.timings);
}

CoreProcessTest::~CoreProcessTest() {
  manager.reset();
  runtime.shutdown();
  ::unsetenv("VELMORA_STANDIN_CONTROL");
  ::unsetenv("VELMORA_STANDIN_RECORD");
}

void CoreProcessTest::TearDown() {
  EXPECT_TRUE(eventually([&] { return running_cores().empty(); })) << "a core outlived its test";
}

void CoreProcessTest::use_timings(const CoreTimings& timings) {
  setup.timings = timings;
  manager = std::make_shared<CoreManager>(runtime.executor(), setup);
  manager->set_unexpected_exit_handler([reports = exits](std::uint64_t generation, std::uint64_t, std::string reason) {
    return record_exit(reports, generation, std::move(reason));
  });
}

std::string CoreProcessTest::reality_link(std::uint16_t server_port, const std::string& place,
                                          const std::string& fingerprint, const std::string& sni) const {
  return "vless://" + std::string(kUserId) + "@127.0.0.1:" + std::to_string(server_port) +
         "?security=reality&sni=" + sni + "&pbk=j-FyWZcWexG1V7TKkOh7Cois19z-DCoJXIZl6Nq11qo&sid=ab12&fp=" +
         fingerprint + "&type=tcp&flow=xtls-rprx-vision#" + place;
}

Result<StartedCore> CoreProcessTest::start(std::vector<std::string> links, xray::PairKind pair, Prefs prefs) {
  const ConnectionContext ctx = connection_context(manager, app);
  return runtime.block_on(start_core(ctx, std::move(prefs), kToken, xray::parse_share_links(links), pair, false));
}

std::uint64_t CoreProcessTest::install_session(CoreProcess process) {
  return runtime.block_on(put_session(manager, std::move(process)));
}

void CoreProcessTest::clear_session() { runtime.block_on(take_session(manager)); }

void CoreProcessTest::control(const json& knobs) {
  fs::path file = root.path() / "control.json";
  ASSERT_TRUE(write_file_atomic(file, knobs.dump()).ok());
  ::setenv("VELMORA_STANDIN_CONTROL", file.c_str(), 1);
}

std::optional<json> CoreProcessTest::launch_record(pid_t pid) const {
  auto text = read_file(root.path() / "launches" / (std::to_string(pid) + ".json"));
  if (!text) return std::nullopt;
  auto record = json::parse(*text, nullptr, false);
  if (record.is_discarded()) return std::nullopt;
  return record;
}

std::size_t CoreProcessTest::launch_count() const {
  std::error_code ec;
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(root.path() / "launches", ec)) {
    if (entry.path().extension() == ".json") ++count;
  }
  return count;
}

std::vector<pid_t> CoreProcessTest::running_cores() const { return test::running_children(VELMORA_STANDIN_EXE); }

bool CoreProcessTest::process_gone(pid_t pid) const {
  auto cores = running_cores();
  return std::find(cores.begin(), cores.end(), pid) == cores.end();
}

}  // namespace velmora
