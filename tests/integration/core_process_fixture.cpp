/*
 * Builds the fixture for core process tests: the constructor points the rig's panel at one link,
 * fills a CoreSetup with the rig's folders, freshly reserved local ports and short retry waits,
 * creates the manager through use_timings and registers the connection services with the app.
 * Tests drive asynchronous code from plain test threads by wrapping it in coroutines and running
 * them with runtime.block_on, as start, install_session and clear_session do. Unexpected core
 * exits reach the shared ExitReports through the manager's handler, and tests wait on it under a
 * mutex and condition variable. Teardown checks that no core from the rig is still running.
 */
#include "core_process_fixture.hpp"

#include <chrono>

#include "connection/connection_context.hpp"
#include "connection/full_device/full_device_mode.hpp"
#include "connection/services.hpp"
#include "connection/local_ports.hpp"
#include "connection/restore_failure.hpp"
#include "log/debug_state.hpp"
#include "settings/settings.hpp"
#include "support/client_history.hpp"
#include "support/ports.hpp"
#include "support/test_links.hpp"

namespace velmora {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Adapts the manager's handler, which must return an awaitable, to the synchronous ExitReports;
// the reports arrive by shared_ptr, so the handler keeps them alive for as long as it exists.
boost::asio::awaitable<void> record_exit(std::shared_ptr<ExitReports> reports, std::uint64_t generation,
                                         std::string reason) {
  reports->add(generation, std::move(reason));
  co_return;
}

boost::asio::awaitable<std::uint64_t> put_session(std::shared_ptr<CoreManager> manager, CoreProcess process) {
  // The session lock is held while the generation is drawn and the slot filled, so no other
  // coroutine sees a half-built session; the generation is copied out before the session is moved
  // into the slot.
  auto slot = co_await manager->session.lock();
  Session session;
  session.generation = manager->next_generation();
  session.process = std::move(process);
  std::uint64_t generation = session.generation;
  *slot = std::move(session);
  co_return generation;
}

// Empties the slot under the same lock, so the core it held is no longer the session's.
boost::asio::awaitable<void> take_session(std::shared_ptr<CoreManager> manager) {
  auto slot = co_await manager->session.lock();
  slot->reset();
}

// Four ports reserved for this fixture, in the order of LocalPorts' fields, so tests running
// beside each other don't share ports.
LocalPorts free_local_ports() {
  return LocalPorts{test::reserve_port(), test::reserve_port(), test::reserve_port(), test::reserve_port()};
}

}  // namespace

// Every waiter is woken after each report, since wait_for callers may be waiting for different
// counts.
void ExitReports::add(std::uint64_t generation, std::string reason) {
  std::lock_guard lock(mutex_);
  reports_.emplace_back(generation, std::move(reason));
  changed_.notify_all();
}

std::vector<std::pair<std::uint64_t, std::string>> ExitReports::wait_for(std::size_t count) {
  std::unique_lock lock(mutex_);
  // After ten seconds this returns whatever has arrived, even fewer than count; callers check the
  // size themselves.
  changed_.wait_for(lock, 10s, [&] { return reports_.size() >= count; });
  return reports_;
}

std::vector<std::pair<std::uint64_t, std::string>> ExitReports::all() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

CoreProcessTest::CoreProcessTest() {
  rig.set_panel_links({test::reality_link(443, "Fresh", {.host = "fresh.example"})});
  rig.serve_links(kToken);

  credentials = std::make_shared<account::CredentialStorage>(store, root.path() / "app-data");

  setup.panel_url = panel.url("/", "localhost");
  setup.endpoints.connectivity_url = test::CoreRig::connectivity_url();
  setup.endpoints.dns_servers = "127.0.0.1";
  setup.runtime_dir = root.path() / "runtime";
  setup.locations = CoreLocations{{rig.bin_folder()}, rig.resources_folder()};
  setup.ports = free_local_ports();
  setup.ca_file = test::CoreRig::ca_file();
  setup.timings.port_retry = 10ms;
  setup.timings.probe_retry = 50ms;
  // use_timings builds the manager from setup, so every other field of setup must be filled before
  // this call; the manager it creates is the one handed to the services below.
  use_timings(setup.timings);
  full_device::FullDeviceSetup full_device;
  full_device.helper_folder = helper_folder();
  // With the first manager: a test that builds another hands it to connection_context itself.
  Services shared{manager,
                  std::make_shared<Settings>(Settings::load(root.path() / "app-data")),
                  credentials,
                  std::make_shared<const full_device::FullDeviceMode>(std::move(full_device)),
                  std::make_shared<ExitRequested>(),
                  std::make_shared<DebugState>(),
                  std::make_shared<RestoreFailure>()};
  EXPECT_TRUE(register_services(app, std::move(shared)).ok());
}

// The fixture's reference to the manager is dropped before the runtime shuts down, while its
// executor still exists.
CoreProcessTest::~CoreProcessTest() {
  manager.reset();
  runtime.shutdown();
}

void CoreProcessTest::TearDown() {
  // eventually polls, so a core that is still exiting after a stop has time to disappear.
  EXPECT_TRUE(eventually([&] { return running_cores().empty(); })) << "a core outlived its test";
  if (HasFailure()) test::print_client_history(shell, &app);
}

void CoreProcessTest::use_timings(const CoreTimings& timings) {
  setup.timings = timings;
  manager = std::make_shared<CoreManager>(runtime.executor(), setup);
  // Each rebuilt manager gets a new handler bound to the same ExitReports, so reports survive a
  // call to use_timings; the handler ignores its second integer.
  manager->unexpected_exit_handler.set([reports = exits](std::uint64_t generation, std::uint64_t, std::string reason) {
    return record_exit(reports, generation, std::move(reason));
  });
}

std::string CoreProcessTest::reality_link(std::uint16_t server_port, const std::string& place,
                                          const std::string& fingerprint, const std::string& sni) const {
  return test::reality_link(server_port, place, {.sni = sni, .fingerprint = fingerprint, .vision = true});
}

// A fresh context is built from the current manager each time, so a start after use_timings uses
// the rebuilt manager.
Result<StartedCore> CoreProcessTest::start(std::vector<std::string> links, xray::PairKind pair, Prefs prefs) {
  const ConnectionContext ctx = connection_context(manager, app);
  return runtime.block_on(start_core(ctx, std::move(prefs), kToken, xray::parse_share_links(links), pair, false));
}

std::uint64_t CoreProcessTest::install_session(CoreProcess process) {
  return runtime.block_on(put_session(manager, std::move(process)));
}

void CoreProcessTest::clear_session() { runtime.block_on(take_session(manager)); }

// Takes one snapshot of the running cores; a pid absent from it counts as gone.
bool CoreProcessTest::process_gone(pid_t pid) const {
  auto cores = running_cores();
  return std::find(cores.begin(), cores.end(), pid) == cores.end();
}

}  // namespace velmora
