#pragma once
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <string>

#include "connection/full_device/full_device_setup.hpp"
#include "runtime/timers.hpp"

namespace velmora::full_device {

// When a wait for a helper asked to stop may give up on its done marker.
enum class GoneWhen {
  // Its markers say it ended (an error, a stale heartbeat), or it shows no sign of life within the
  // notice time: nothing is gained by waiting, which only holds a disconnect or a quit up.
  MarkedOrSilent,
  // Its heartbeat is stale or gone and it shows no sign of life within the notice time: nothing of it
  // can still set or clear routes, so another helper may start.
  StaleAndSilent,
};

enum class HelperEnd {
  Done,       // its done marker
  Gone,       // by the rule
  TimedOut,   // the done limit ran out while it still showed signs of life
  Withdrawn,  // the waiter gave up
};

// Waits, polling the helper's folder, for the end of a helper whose stop file was just written.
boost::asio::awaitable<HelperEnd> wait_helper_end(runtime::Timers& timers, std::filesystem::path helper_folder,
                                                  std::string id, GoneWhen rule, FullDeviceTimings timings,
                                                  std::function<bool()> withdrawn = {});

}  // namespace velmora::full_device
