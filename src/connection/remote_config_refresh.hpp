#pragma once
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "account/remote_config.hpp"

namespace velmora {

class AppHandle;
class CoreManager;

// After a connect: the signed configuration, the account record and the latency, all through the
// tunnel and at the same time. A configuration that fails a check is logged and changes nothing.
boost::asio::awaitable<void> refresh_remote_config(std::shared_ptr<CoreManager> manager, const AppHandle& app,
                                                   std::string token);

// Takes a checked configuration when its `issued` is above the stored one. The comparison, the
// stored record and the panel address in memory change under the settings store's one lock, so of
// two overlapping refreshes the older never wins. True when it was taken.
bool apply_remote_config(CoreManager& manager, const AppHandle& app, const account::RemoteConfig& config);

// Starts the refresh as a task of its own; connect and reconnect call it once connected.
void start_remote_config_refresh(const AppHandle& app, std::string token);

}  // namespace velmora
