/*
 * Moves a started core's process and route description into the stored session, clears its
 * reconnecting flag and publishes Connected. The status is built from the session's copies of the
 * server and address.
 */
#include "connection/core_install.hpp"

#include "connection/core_manager.hpp"
#include "log/log_entry.hpp"

namespace velmora {

void install_core(CoreManager& manager, const AppHandle& app, Session& session, StartedCore started) {
  session.process = std::move(started.process);
  session.server = std::move(started.server);
  session.address = std::move(started.address);
  session.hosts = std::move(started.hosts);
  session.label = std::move(started.label);
  session.disguise = std::move(started.disguise);
  session.summary = std::move(started.summary);
  // Clearing the flag is what lets traffic and connection_info treat the session as live again.
  session.reconnecting = false;
  Connected status;
  // The time is in Unix milliseconds, as connection_info passes it on in sinceMs.
  status.since = unix_millis_now();
  status.server = session.server;
  status.address = session.address;
  manager.set_status(app, std::move(status));
}

}  // namespace velmora
