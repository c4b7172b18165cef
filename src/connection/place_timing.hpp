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

namespace velmora {

class AppHandle;
class CoreManager;

inline constexpr std::chrono::milliseconds kPlaceConnectLimit{500};

// The time a TCP connection to host:port takes (a host name is resolved within the same limit); none
// when it fails or the limit passes. The connection is closed at once.
boost::asio::awaitable<PlaceTime> place_connect_time(std::string place, std::string host, std::uint16_t port,
                                                     std::chrono::milliseconds limit = kPlaceConnectLimit);

// Times the first Reality server of each place, all at once, logs the times when there are two or
// more, and gives the fastest place.
boost::asio::awaitable<std::optional<std::string>> time_places(std::shared_ptr<CoreManager> manager,
                                                               const AppHandle& app, std::vector<std::string> links);

}  // namespace velmora
