#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/panel_limits.hpp"
#include "connection/keep_alive.hpp"
#include "util/endpoints.hpp"
#include "xray/local_ports.hpp"

namespace velmora {

using xray::LocalPorts;

// Where the core executable and its asset folder are.
struct CoreLocations {
  // Searched in order for an executable named "xray".
  std::vector<std::filesystem::path> core_folders;
  // Where ads.dat would lie; none when unknown.
  std::optional<std::filesystem::path> resource_dir;
};

// The executable's own folder, then its "binaries" folder; the resource folder is the executable's.
CoreLocations default_core_locations();

// The waits of a core start and of place timing. The defaults are the product's; tests shorten them
// or put them on a manual clock.
struct CoreTimings {
  // The clock of the port retries, the listen limit, the probe retries and place timing; none: the
  // runtime's real timers. The pause between two checks of the ports and the output drain always run
  // on real time: they only pace work whose end comes from an event.
  std::shared_ptr<runtime::Timers> timers;
  std::chrono::milliseconds port_retry{100};
  int port_tries = 20;
  std::chrono::milliseconds listen_limit{8000};
  std::chrono::milliseconds listen_connect_limit{250};
  std::chrono::milliseconds listen_poll{5};  // between two checks of the ports; the started line ends it early
  std::chrono::milliseconds probe_limit{10000};
  std::chrono::milliseconds probe_retry{1500};
  int probe_retries = 4;  // after the first probe, for the balancer and the hybrid pair
  // How long the output of a core that has ended may stay open (held by a process it left behind)
  // before its reader gives up on it.
  std::chrono::milliseconds output_drain{2000};
  // How long the timed connect to each place's server may take.
  std::chrono::milliseconds place_connect_limit{500};

  runtime::Timers& clock_or(runtime::Timers& real) const { return timers ? *timers : real; }
};

// Everything CoreManager is built from.
struct CoreSetup {
  std::string panel_url;
  std::optional<std::string> panel_ip;
  Endpoints endpoints;                // the connectivity check and the resolver written into configurations
  std::filesystem::path runtime_dir;  // config.json and the race folder
  CoreLocations locations;
  LocalPorts ports;
  CoreTimings timings;
  KeepAliveTimings keep_alive;
  std::string ca_file;                // trusted certificates of the HTTP clients; empty: the system's
  account::PanelLimits panel_limits;  // of the direct and tunnel clients, which the panel requests use
};

}  // namespace velmora
