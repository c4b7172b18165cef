#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection/core_process.hpp"
#include "runtime/async_locked.hpp"
#include "settings/prefs.hpp"
#include "xray/route_kind.hpp"

namespace velmora {

class SessionEnd;

// The full-device part of a session: the elevated helper's session and where its files live.
struct FullDeviceSession {
  std::string session_id;
  std::filesystem::path runtime_dir;
  bool kill_switch = false;
};

// The live connection, held in CoreManager's session slot.
struct Session {
  Prefs prefs;  // as they were when the connect began
  std::string token;
  std::string server;   // place names, ", "-joined
  std::string address;  // server hosts, ", "-joined
  std::vector<std::string> hosts;
  std::string label;                   // route description
  std::string disguise;                // TLS server name(s)
  std::optional<CoreProcess> process;  // absent in a session adopted after a restart
  std::optional<FullDeviceSession> full_device;
  xray::RouteSummary summary;
  std::uint64_t generation = 0;
  bool reconnecting = false;
  // Signalled when the session leaves the slot; never null in a stored session.
  std::shared_ptr<SessionEnd> end;
};

// The session slot, held.
using SessionSlot = runtime::AsyncLocked<std::optional<Session>>::Guard;

// A running, checked core with the description of its route: what start_core hands to connect and
// reconnect, which turn it into the Session.
struct StartedCore {
  CoreProcess process;
  std::string server;
  std::string address;
  std::vector<std::string> hosts;
  std::string label;
  std::string disguise;
  xray::RouteSummary summary;
  bool fastest = false;  // several routes behind the balancer (not a pair)
};

}  // namespace velmora
