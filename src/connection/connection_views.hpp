#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "connection/core_manager.hpp"
#include "runtime/timers.hpp"
#include "util/strict_json.hpp"

// The read-only views of the connection the web UI polls: what route runs (or would run) and how
// fast traffic flows. Neither waits for the session slot: a held slot gives the answer without it.
namespace velmora {

class AppHandle;

// The core's metrics document (/debug/vars on its metrics listener), or none; at most one second. The
// exchange runs on `exchange`: the page polls these views every second while the window shows them,
// and on the idle thread each socket event wakes that one thread, not several of the task pool's.
boost::asio::awaitable<std::optional<json>> read_xray_metrics(boost::asio::any_io_executor exchange,
                                                              std::uint16_t port);

struct TrafficRates {
  double down_bps = 0;
  double up_bps = 0;
};

// The rates between two readings of the same core; none when there is no earlier reading of it.
// Counters that went down (the core restarted) or a clock that did not move give zeros.
std::optional<TrafficRates> traffic_rates(const std::optional<TrafficSample>& previous, const TrafficSample& now);

// One look at the downlink counters of a hybrid route's two outbounds: the rail that carried at least
// 32 KiB more since the previous look becomes the answer; lighter traffic keeps the previous answer.
std::optional<std::string> update_hybrid_rail(HybridRail& rail, std::uint64_t proxy0_downlink,
                                              std::uint64_t proxy1_downlink);

// The `traffic` command: null, or {"downBps","upBps"}. `clock` times the readings; the metrics are read
// on `exchange`.
boost::asio::awaitable<ordered_json> traffic(std::shared_ptr<CoreManager> manager, const runtime::Timers& clock,
                                             boost::asio::any_io_executor exchange);

// The `connection_info` command: the live route, or a preview of what a connect would try first.
boost::asio::awaitable<ordered_json> connection_info(std::shared_ptr<CoreManager> manager, const AppHandle& app);

}  // namespace velmora
