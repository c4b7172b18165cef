#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection/session.hpp"
#include "settings/prefs.hpp"
#include "util/result.hpp"

namespace velmora {

class AppHandle;
class CoreManager;

// The parts that carry a connection in full device mode, as connect and disconnect reach them: set up
// with the helper's folder and waits that set-up is given (tests put their own). Registered once at
// setup; full device mode without its hooks is refused rather than faked. The health monitor and the
// remote configuration's refresh are called directly.
struct ConnectionHooks {
  // Brings up the elevated helper for the started core's servers, for the session that `end` ends: once
  // that session is over, no consent prompt opens for it and an open one is closed.
  std::function<boost::asio::awaitable<Result<FullDeviceSession>>(std::shared_ptr<CoreManager> manager,
                                                                  const AppHandle& app, std::vector<std::string> hosts,
                                                                  Prefs prefs, std::shared_ptr<SessionEnd> end)>
      start_full_device;
  // Stops the helper session; an error when it cannot confirm.
  std::function<boost::asio::awaitable<Status>(std::shared_ptr<CoreManager> manager, const AppHandle& app,
                                               FullDeviceSession session)>
      stop_full_device;
  // Withdraws every full device start under way (an open consent prompt, a wait for the helper), so
  // a disconnect never waits for the user to answer a prompt.
  std::function<void()> withdraw_full_device_starts;
  // Asks the helper of the session to stop (its stop file) without waiting for it.
  std::function<Status(const FullDeviceSession& session)> request_helper_stop;
  // The helper session an earlier run of the client left running in the runtime folder, with its
  // kill switch as the helper reports it; none when no live helper is found.
  std::function<std::optional<FullDeviceSession>(const std::filesystem::path& runtime_dir)> read_helper_session;
  // The folder where the helper writes its error, done and heartbeat markers.
  std::function<std::filesystem::path()> helper_folder;
  // Why the helper session of this id can no longer carry traffic, from its markers; none while it can.
  std::function<std::optional<std::string>(const std::string& id)> helper_session_state;
};

}  // namespace velmora
