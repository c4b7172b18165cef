#pragma once
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection/full_device/full_device_setup.hpp"
#include "connection/full_device/helper_end.hpp"
#include "connection/full_device/helper_markers.hpp"
#include "connection/full_device/pending_starts.hpp"
#include "connection/full_device/unended_helpers.hpp"
#include "connection/session.hpp"
#include "settings/prefs.hpp"
#include "util/result.hpp"

namespace velmora {
class AppHandle;
class CoreManager;
}  // namespace velmora

namespace velmora::full_device {

// Full device mode as connect, disconnect, reconnect, restore after restart and the diagnostics reach
// it: the helper's folder and waits it was set up with (tests put their own) and the starts under
// way. Set-up builds one; every operation runs on copies of the setup, so an operation under way
// never reads an object that has gone.
class FullDeviceMode {
 public:
  explicit FullDeviceMode(FullDeviceSetup setup);

  // Hands the started core's traffic to a new elevated helper session: checks the servers
  // (dotted-quad IPv4 only, before anything is written), fills the source folder, renders the script,
  // waits for the end of every helper that may still be alive (`UnendedHelpers`), asks for elevation
  // on the blocking pool, waits for the helper's ready marker and warms the tunnel up. A helper that
  // fails or stays silent after it was started gets its stop file. Counted among the starts under way
  // until the caller hands the helper to its session, so a disconnect can withdraw it (and gives a
  // helper already started its stop file); once `end` (the session it starts for) is signalled it is
  // withdrawn as well: no prompt opens, an open one is closed, "couldn't ask for administrator rights:
  // withdrawn". A start dropped after consent without the hand-over stops its helper and leaves it on
  // the list every later start waits on.
  boost::asio::awaitable<Result<HelperStart>> start(std::shared_ptr<CoreManager> manager, const AppHandle& app,
                                                    std::vector<std::string> hosts, Prefs prefs,
                                                    std::shared_ptr<SessionEnd> end) const;

  // Writes the session's stop file and waits for the helper's done marker. A helper known to be gone
  // (its error marker, a stale heartbeat, or no sign of life once it should have seen its stop file:
  // GoneWhen::MarkedOrSilent) is not waited for. Without the done marker: SystemProxy "couldn't confirm normal
  // networking was restored", the stop file stays for a helper that may still come to it, and the helper
  // stays on the list every later start waits on. A stop file that cannot be written is the error, and
  // the helper stays on that list to be asked again. First writes the stop files still due on the list.
  boost::asio::awaitable<Status> stop(const AppHandle& app, FullDeviceSession session) const;

  // Asks the session's helper to stop before another helper (or the system proxy) takes the device
  // over, and waits until it and every other helper that may still be alive has finished or is plainly
  // gone (GoneWhen::EndedOrLongSilent): its teardown would otherwise undo what its successor sets. What
  // earlier waits saw of it carries over. After the done limit of this wait, or once `end` is signalled:
  // SystemProxy "couldn't confirm normal networking was restored" (at the limit, the error of a stop
  // file on the list that still could not be written). A stop file of this session that cannot be
  // written is the error at once, and the helper stays on the list to be asked again.
  boost::asio::awaitable<Status> retire(const AppHandle& app, FullDeviceSession session,
                                        std::shared_ptr<SessionEnd> end) const;

  // Withdraws every start under way (an open consent prompt, a wait for the helper), so a disconnect
  // never waits for the user to answer a prompt.
  void withdraw_starts() const;

  // Writes the stop file of every helper on the list that could not be asked before (a failure leaves
  // it to the next start or stop), without waiting for any.
  void ask_those_due() const;

  // Asks a helper that nobody owns to stop (its stop file) without waiting for it; every later start
  // waits for its end first, by the rule a successor waits by, and first writes its stop file when it
  // could not be written here (the error returned).
  Status switch_off_unowned(const AppHandle& app, FullDeviceSession session) const;

  // Leaves a helper that ends by itself alone (no stop file); every later start waits for its end first.
  void leave_alone(const AppHandle& app, FullDeviceSession session) const;

  // The helper sessions earlier runs of the client left running in the runtime folder: the one the
  // helper's `session` file names, with its kill switch, and any other still alive.
  LiveHelpers read_left_sessions(const AppHandle& app, const std::filesystem::path& runtime_dir) const;

  // The folder where the helper writes its error, done, heartbeat and trace files.
  const std::filesystem::path& helper_folder() const { return setup_.helper_folder; }

  // Why the helper session of this id can no longer carry traffic, from its markers; none while it can.
  std::optional<std::string> session_state(const AppHandle& app, const std::string& id) const;

  // How long ago the session's helper wrote its heartbeat, by the markers' one rule; none without one.
  std::optional<std::chrono::milliseconds> heartbeat_age(const AppHandle& app, const std::string& id) const;

 private:
  FullDeviceSetup setup_;
  std::shared_ptr<PendingStarts> pending_ = std::make_shared<PendingStarts>();
  std::shared_ptr<UnendedHelpers> unended_ = std::make_shared<UnendedHelpers>();
};

}  // namespace velmora::full_device
