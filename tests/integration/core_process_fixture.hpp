#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "account/credential_storage.hpp"
#include "connection/core_manager.hpp"
#include "connection/core_start.hpp"
#include "connection/full_device/full_device_setup.hpp"
#include "platform/credential_store.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/runtime.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/core_rig.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace velmora {

inline constexpr const char* kToken = "tok5f2a1e3c";
using test::kCheckHost;

// What the unexpected-exit handler was told, in order.
class ExitReports {
 public:
  void add(std::uint64_t generation, std::string reason);
  // Waits until `count` reports have arrived; the limit only keeps a broken test from hanging.
  std::vector<std::pair<std::uint64_t, std::string>> wait_for(std::size_t count);
  std::vector<std::pair<std::uint64_t, std::string>> all() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::uint64_t, std::string>> reports_;
};

// The connection manager on a real runtime and the headless shell, with the core rig (stand-in core,
// fake VPN server, fake panel reached through the core, test CA) in a folder of its own, and local
// ports of its own (so these tests can run beside each other).
class CoreProcessTest : public ::testing::Test {
 protected:
  CoreProcessTest();
  ~CoreProcessTest() override;
  // No core started by the test is still running; a failed test shows the log and the statuses.
  void TearDown() override;

  // A VLESS Reality link to a port of the fake VPN server.
  std::string reality_link(std::uint16_t server_port, const std::string& place = "Amsterdam",
                           const std::string& fingerprint = "chrome", const std::string& sni = "www.example.org") const;
  // Rebuilds the manager with other waits (before any start).
  void use_timings(const CoreTimings& timings);

  Result<StartedCore> start(std::vector<std::string> links, xray::PairKind pair = xray::PairKind::Single,
                            Prefs prefs = {});
  // Puts a session holding the core into the slot; returns its generation.
  std::uint64_t install_session(CoreProcess process);
  void clear_session();

  // Fault knobs for the cores started from now on.
  void control(const json& knobs) { rig.control(knobs); }
  // The stand-in's record of the launch with this process id (its configuration among others).
  std::optional<json> launch_record(pid_t pid) const { return rig.launch_record(pid); }
  std::size_t launch_count() const { return rig.launches().size(); }

  // Processes of the stand-in whose parent is this test.
  std::vector<pid_t> running_cores() const { return rig.running_cores(); }
  bool process_gone(pid_t pid) const;

  std::filesystem::path config_path() const { return root.path() / "runtime" / "config.json"; }

  test::TempDir root;
  test::CoreRig rig{root.path(), VELMORA_STANDIN_EXE};
  test::FakeVpnServer& vpn = rig.vpn;
  test::FakePanel& panel = rig.panel;
  shell::HeadlessShell shell;
  runtime::Runtime runtime{4, 2};
  AppHandle app{shell, runtime, "0.0.0-test"};
  platform::FileCredentialStore store{root.path() / "store"};
  std::shared_ptr<account::CredentialStorage> credentials;
  // Full device mode, registered with the other services of a connection, keeps its helper's markers
  // here: a test writes them to play a helper.
  std::filesystem::path helper_folder() const { return root.path() / "helper"; }
  std::shared_ptr<ExitReports> exits = std::make_shared<ExitReports>();
  CoreSetup setup;
  std::shared_ptr<CoreManager> manager;
  // What the panel answers for the subscription.
  std::vector<std::string> panel_links() const { return rig.panel_links(); }
};

using test::eventually;

}  // namespace velmora
