#pragma once
#include <boost/asio/awaitable.hpp>

namespace velmora {

class AppHandle;

// The start-up task: asks every helper found alive that the `session` file no longer names to stop,
// without waiting for any; takes over the helper session it names when an earlier run left it running
// with the kill switch on (or switches it off when nobody is signed in or a session is already there),
// and leaves one without the kill switch to end by itself; then connects when connect-on-start is set
// and a key is stored. Every outcome shows in the log and the status; a helper that could not be
// switched off is also told as a failed disconnect is (`velmora:disconnect-failed`) and kept as the
// services' `restore_failure`.
boost::asio::awaitable<void> restore_after_restart(const AppHandle& app);

}  // namespace velmora
