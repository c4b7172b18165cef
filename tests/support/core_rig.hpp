#pragma once
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_panel.hpp"
#include "support/fake_vpn_server.hpp"
#include "support/test_links.hpp"

namespace velmora::test {

// What a real core start needs around it: the stand-in core placed as "xray" in a folder of its own,
// the fake VPN server behind every share link (its connectivity answers signed by the test CA), and
// the fake panel (HTTPS, test CA). While it exists, the stand-in cores started from this process
// record their launches under `root` and read their fault knobs from there.
class CoreRig {
 public:
  // `root`: the test's own folder (bin/, resources/, launches/ and the knobs file go there);
  // `standin`: the stand-in core's executable.
  CoreRig(std::filesystem::path root, std::filesystem::path standin);
  ~CoreRig();
  CoreRig(const CoreRig&) = delete;
  CoreRig& operator=(const CoreRig&) = delete;

  test::FakeVpnServer vpn;
  FakePanel panel;

  // Where the core is found and its assets are kept.
  std::filesystem::path bin_folder() const { return root_ / "bin"; }
  std::filesystem::path resources_folder() const { return root_ / "resources"; }
  static std::string connectivity_url() { return std::string("https://") + kCheckHost + "/generate_204"; }
  static std::string ca_file();

  // The panel answers the subscription of `token` with the links last set (none at first).
  void serve_links(const std::string& token);
  void set_panel_links(std::vector<std::string> links);
  std::vector<std::string> panel_links() const;

  // Stand-in cores whose parent is this process.
  std::vector<pid_t> running_cores() const;
  // The launches recorded so far, in the order they started; the one with this process id.
  std::vector<nlohmann::json> launches() const;
  std::optional<nlohmann::json> launch_record(pid_t pid) const;
  // Fault knobs for the cores started from now on.
  void control(const nlohmann::json& knobs) const;

 private:
  std::filesystem::path root_;
  std::filesystem::path standin_;
  mutable std::mutex links_mutex_;
  std::vector<std::string> links_;
};

}  // namespace velmora::test
