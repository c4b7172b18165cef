#pragma once
#include <boost/asio/awaitable.hpp>

namespace velmora {

class AppHandle;

// The start-up task: takes over the full-device helper session an earlier run left running with the
// kill switch on (or switches it off when nobody is signed in) and switches off every other helper
// found alive, so none runs without a client; then connects when connect-on-start is set and a key is
// stored. Every outcome shows in the log and the status.
boost::asio::awaitable<void> restore_after_restart(const AppHandle& app);

}  // namespace velmora
