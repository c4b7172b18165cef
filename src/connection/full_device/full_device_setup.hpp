#pragma once
#include <chrono>
#include <filesystem>
#include <string>

namespace velmora::full_device {

// The waits of full device mode. The defaults are the product's; tests shorten them.
struct FullDeviceTimings {
  std::chrono::milliseconds marker_poll{150};
  std::chrono::milliseconds ready_limit{90000};
  std::chrono::milliseconds done_limit{30000};
  std::chrono::milliseconds warm_up_limit{10000};
  std::chrono::milliseconds warm_up_retry{300};
  std::chrono::milliseconds warm_up_request{3000};
  // A heartbeat written less than this long ago is a live helper's (at start-up).
  std::chrono::milliseconds heartbeat_fresh{10000};
  // A session's heartbeat this old tells the health monitor that its helper stopped responding.
  std::chrono::milliseconds heartbeat_stale{15000};
};

// Where the helper keeps its files and what it checks its copies against.
struct FullDeviceSetup {
  std::filesystem::path helper_folder;
  // Expected SHA-256 of the shipped core and wintun.dll (64 upper-case hexadecimal characters);
  // empty: the digest of the installed file the client copies for the helper (never of the copy).
  std::string xray_sha;
  std::string wintun_sha;
  FullDeviceTimings timings;
};

// "velmora-helper" in the folder named by ProgramFiles, else in the build's program folder; the
// shipped digests from the build settings.
FullDeviceSetup default_full_device_setup();

}  // namespace velmora::full_device
