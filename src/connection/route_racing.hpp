#pragma once
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "connection/connection_context.hpp"
#include "connection/session.hpp"
#include "settings/prefs.hpp"
#include "util/result.hpp"

namespace velmora {

class CoreManager;

// Chooses the route of a connect or reconnect and leaves a checked core running on it: a two-server
// pair plainly then with split hello; in Speed mode every route behind one balancer; otherwise one
// route at a time, the rest raced through one temporary core after the first has failed. A single
// route that works is remembered as lastRoute. Cleans up after its own failures.
boost::asio::awaitable<Result<StartedCore>> race_routes(const ConnectionContext& ctx, std::string token, Prefs prefs);

// The error a connect ends with once every attempt failed: SubscriptionInactive when the panel says
// the subscription is neither active nor on hold; TokenNotFound or DeviceLimit when the panel says so;
// otherwise the last attempt's error (also when the panel cannot be asked).
boost::asio::awaitable<AppError> check_account_active(AppError pending, std::shared_ptr<CoreManager> manager,
                                                      std::string token);

}  // namespace velmora
