/*
 * Sends failures that no status event carries to the page as events whose payload is the error
 * text encoded as JSON.
 */
#include "connection/failure_events.hpp"

#include "util/strict_json.hpp"

namespace velmora {

void tell_connect_refused(const AppHandle& app, const AppError& error) {
  app.emit("velmora:connect-refused", dump_compact(json(error.message())));
}

void tell_disconnect_failed(const AppHandle& app, const AppError& error) {
  app.emit("velmora:disconnect-failed", dump_compact(json(error.message())));
}

}  // namespace velmora
