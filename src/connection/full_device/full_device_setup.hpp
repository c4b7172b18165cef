#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace velmora::runtime {
class Timers;
}

namespace velmora::full_device {

// The waits of full device mode. The defaults are the product's; tests shorten them or put them on a
// manual clock.
struct FullDeviceTimings {
  // The clock of the marker polls, the waits, the warm-up and the markers' ages; none: the runtime's
  // real timers.
  std::shared_ptr<runtime::Timers> timers;
  std::chrono::milliseconds marker_poll{150};
  std::chrono::milliseconds ready_limit{90000};
  // Also how long a helper asked to stop must show no sign of life before a successor may start: longer
  // than any silent step of the script (see GoneWhen::EndedOrLongSilent).
  std::chrono::milliseconds done_limit{30000};
  // A disconnect or quit takes a helper that shows nothing within this long of its stop file for gone
  // (its loop looks every half second and writes its heartbeat every 2 s); a wrong guess costs nothing
  // there (see GoneWhen::MarkedOrSilent).
  std::chrono::milliseconds stop_noticed{5000};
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
