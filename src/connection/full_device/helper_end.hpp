#pragma once
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <string>

#include "connection/full_device/full_device_setup.hpp"
#include "connection/full_device/helper_markers.hpp"
#include "runtime/timers.hpp"
#include "util/result.hpp"

namespace velmora::full_device {

// When a wait for a helper may give up on its done marker.
enum class GoneWhen {
  // A disconnect or a quit: its markers say it ended (an error, a stale heartbeat), or it shows no sign
  // of life within the notice time of its stop file. A wrong guess costs nothing here: a helper that
  // still runs finds its stop file whenever it next looks and tears down by itself, and what was only
  // guessed gone stays on the list of helpers every later start waits on (`UnendedHelpers`); waiting
  // longer would only hold up the disconnect, and a quit on the main thread.
  MarkedOrSilent,
  // Before another helper starts: its done or error marker (a helper's last word), or no sign of life
  // for a whole done limit since the last one. A wrong guess here lets the successor set routes beside
  // a helper whose teardown then removes the bypass routes, the tunnel routes and the name-resolution
  // rule both use. So the silence must outlast the script's longest silent step: the tunnel start of its
  // supervision loop, which begins right after a heartbeat and one look at the default route, starts
  // the core and then waits for the adapter in up to 100 rounds of Get-NetAdapter and 100 ms of sleep
  // (10 s of sleep, well under 30 s while a Get-NetAdapter takes less than 200 ms), with no heartbeat,
  // no trace line and no look at the stop file. The first tunnel start, before the ready marker, is as
  // silent after its "session started" line and the integrity checks.
  EndedOrLongSilent,
};

enum class HelperEnd {
  Done,       // its done marker
  Gone,       // by the rule
  TimedOut,   // the done limit of this wait ran out while it was not yet known gone
  Withdrawn,  // the waiter gave up
};

// What the client has seen of a helper that may still be alive: what it showed at the last look and
// when it last showed life. Its silence counts from that moment, whichever wait looks next.
struct HelperWatch {
  LifeSigns seen;
  runtime::Timers::TimePoint last_sign{};
  // It showed life after it was asked to stop (a disconnect's wait then waits for its done marker).
  bool alive_since_asked = false;
};

// Starts watching a helper: what it shows now, and as its last sign of life its heartbeat's own time
// by the markers' one age rule (one dated up to kHeartbeatAheadAllowed ahead counts as just written).
// Without a heartbeat, or with one dated further ahead, which a clock set back leaves and which tells
// nothing of when it was written, its silence counts from now.
HelperWatch watch_helper(runtime::Timers& timers, const std::filesystem::path& helper_folder, const std::string& id);

// One look at a helper: its done marker, gone by `rule`, or neither yet (none). `asked_at` is when it
// was asked to stop; the notice time of GoneWhen::MarkedOrSilent counts from no earlier than that.
std::optional<HelperEnd> look_at_helper(runtime::Timers& timers, const std::filesystem::path& helper_folder,
                                        const std::string& id, GoneWhen rule, const FullDeviceTimings& timings,
                                        HelperWatch& watch, runtime::Timers::TimePoint asked_at);

// Asks a helper to stop (`ask` writes its stop file; its failure is returned as it is) and waits,
// polling the helper's folder, for its end by GoneWhen::MarkedOrSilent, at most the done limit. What
// the helper shows is read before it is asked, so a line it writes as it finds its stop file counts as
// a sign of life. `watch` ends as what was last seen of it.
boost::asio::awaitable<Result<HelperEnd>> stop_helper(runtime::Timers& timers, std::filesystem::path helper_folder,
                                                      std::string id, std::function<Status()> ask,
                                                      FullDeviceTimings timings, HelperWatch& watch);

}  // namespace velmora::full_device
