#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "connect_fixture.hpp"
#include "connection/full_device/full_device_setup.hpp"

namespace velmora {

// A client whose full device mode runs through the stand-ins: the elevation program beside the
// stand-in core, wintun.dll in the resource folder's binaries folder, the helper's folder under the
// test's home (through ProgramFiles, as the helper reads it), the warm-up against the fake panel.
class FullDeviceTest : public ConnectTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the client; `tune` may shorten full device mode's waits, `tune_core` the keep-alive ones.
  void start_full_device_client(std::function<void(full_device::FullDeviceSetup&)> tune = {},
                                std::function<void(CoreSetup&)> tune_core = {});
  // Signs in with one route to the fake VPN server and turns full device mode on.
  void sign_in_full_device(bool kill_switch = false, const std::string& host = "127.0.0.1");

  std::filesystem::path helper_folder() const { return home.path() / "programs" / "velmora-helper"; }
  std::filesystem::path marker(const std::string& kind, const std::string& id) const {
    return helper_folder() / (kind + "-" + id);
  }
  std::filesystem::path stop_file(const std::string& id) const { return runtime_folder() / ("tun-stop-" + id); }
  // Whether a marker or stop file is there now (a helper may remove it meanwhile).
  static bool present(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
  }
  // The id in the helper's session file; empty without one.
  std::string session_file_id() const;
  // The session ids of the scripts the elevation stand-in was given, in no order.
  std::vector<std::string> scripts() const;
  // The lines of trace.log, without their time stamps.
  std::vector<std::string> trace() const;
  // Helper stand-ins started for this test's home that still run.
  std::vector<pid_t> running_helpers() const;
  // The fault knobs of the elevation and helper stand-ins.
  void helper_control(const json& knobs);

  // How a test takes back a connect that is still on its way.
  enum class Withdrawal { Disconnect, Quit };
  // Starts a connect on a thread of its own, waits until `reached` holds, takes the connect back by
  // `how` and returns what the connect answered. A wait that ends without `reached` fails the test,
  // and the connect is taken back all the same so that it cannot hang the test.
  Status connect_withdrawn(Withdrawal how, const std::function<bool()>& reached);

  std::uint16_t route = 0;
};

}  // namespace velmora
