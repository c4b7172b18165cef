#pragma once
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "connection/full_device/full_device_setup.hpp"
#include "connection/full_device/pending_starts.hpp"
#include "connection/session.hpp"
#include "settings/prefs.hpp"
#include "util/result.hpp"

namespace velmora {
class AppHandle;
class CoreManager;
struct ConnectionHooks;
}  // namespace velmora

namespace velmora::full_device {

// Hands the started core's traffic to a new elevated helper session: checks the servers (dotted-quad
// IPv4 only, before anything is written), fills the source folder, renders the script, asks for
// elevation on the blocking pool, waits for the helper's ready marker and warms the tunnel up. A
// helper that fails or stays silent after it was started gets its stop file. Registered in `pending`
// while it runs, so a disconnect can withdraw it; once `end` (the session it starts for) is signalled
// it is withdrawn as well: no prompt opens, an open one is closed, "couldn't ask for administrator
// rights: withdrawn".
boost::asio::awaitable<Result<FullDeviceSession>> start_full_device(std::shared_ptr<CoreManager> manager,
                                                                    const AppHandle& app, FullDeviceSetup setup,
                                                                    std::shared_ptr<PendingStarts> pending,
                                                                    std::vector<std::string> hosts, Prefs prefs,
                                                                    std::shared_ptr<SessionEnd> end);

// Writes the session's stop file and waits for the helper's done marker; without it, SystemProxy
// "couldn't confirm normal networking was restored" and the stop file stays.
boost::asio::awaitable<Status> stop_full_device(const AppHandle& app, FullDeviceSetup setup, FullDeviceSession session);

// Asks the session's helper to stop without waiting for it.
Status request_helper_stop(const FullDeviceSession& session);

// Fills the full-device hooks of connect, disconnect, reconnect and restore after restart.
void install_full_device(ConnectionHooks& hooks, FullDeviceSetup setup);

}  // namespace velmora::full_device
