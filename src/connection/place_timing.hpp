#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection/route_candidates.hpp"
#include "runtime/timers.hpp"

namespace velmora {

class AppHandle;
class CoreManager;

// The time a TCP connection to host:port takes on `timers`' clock (a host name is resolved within the
// same limit); none when it fails or the limit passes. The connection is closed at once.
boost::asio::awaitable<PlaceTime> place_connect_time(std::string place, std::string host, std::uint16_t port,
                                                     runtime::Timers& timers, std::chrono::milliseconds limit);

// Times the first Reality server of each place, all at once, on the manager's core clock and within its
// place connect limit; logs the times when there are two or more, and gives the fastest place.
boost::asio::awaitable<std::optional<std::string>> time_places(std::shared_ptr<CoreManager> manager,
                                                               const AppHandle& app,
                                                               std::vector<xray::ShareLink> links);

}  // namespace velmora
