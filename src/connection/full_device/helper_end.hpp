#pragma once
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "connection/full_device/full_device_setup.hpp"
#include "connection/full_device/helper_markers.hpp"
#include "runtime/timers.hpp"
#include "util/result.hpp"

namespace velmora::full_device {

// When a wait for a helper asked to stop may give up on its done marker.
enum class GoneWhen {
  // A disconnect or a quit: its markers say it ended (an error, a stale heartbeat), or it shows no sign
  // of life within the notice time of its stop file. A wrong guess costs nothing here: a helper that
  // still runs finds its stop file whenever it next looks and tears down by itself, while waiting
  // longer would only hold up the disconnect, and a quit on the main thread.
  MarkedOrSilent,
  // Before a successor starts: its done or error marker (a helper's last word), or no sign of life for
  // a whole done limit since the last one, its stop file counting as the first. A wrong guess here
  // lets the successor set routes beside a helper whose teardown then removes the bypass routes, the
  // tunnel routes and the name-resolution rule both use. So the silence must outlast the script's
  // longest silent step, the tunnel start of its supervision loop: the core's start and then up to
  // 100 rounds of Get-NetAdapter and 100 ms of sleep waiting for the adapter (10 s and more), with no
  // heartbeat, no trace line and no look at the stop file.
  EndedOrLongSilent,
};

enum class HelperEnd {
  Done,       // its done marker
  Gone,       // by the rule
  TimedOut,   // the done limit of this wait ran out while it was not yet known gone
  Withdrawn,  // the waiter gave up
};

// What the client has seen of a helper it asks to stop, kept from one wait for it to the next (the
// attempts of a reconnect), so that its silence counts from its last sign of life and never starts
// over with a later wait.
struct HelperWatch {
  bool asked = false;
  LifeSigns seen;
  runtime::Timers::TimePoint last_sign{};
};

// Asks a helper to stop (`ask` writes its stop file; its failure is returned as it is) and waits,
// polling the helper's folder, for its end by `rule`, at most the done limit. What the helper shows is
// read before it is asked, so a line it writes as it finds its stop file counts as a sign of life.
boost::asio::awaitable<Result<HelperEnd>> stop_helper(runtime::Timers& timers, std::filesystem::path helper_folder,
                                                      std::string id, std::function<Status()> ask, GoneWhen rule,
                                                      FullDeviceTimings timings, std::shared_ptr<HelperWatch> watch,
                                                      std::function<bool()> withdrawn = {});

}  // namespace velmora::full_device
