/*
 * Turns the connection status into JSON by visiting the active alternative. Each state writes a
 * "state" name, and connected, reconnecting and error states add a "detail" holding its fields.
 */
#include "connection/core_status.hpp"

namespace velmora {

ordered_json status_to_json(const CoreStatus& status) {
  struct Visitor {
    ordered_json operator()(const Disconnected&) const { return {{"state", "disconnected"}}; }
    ordered_json operator()(const Connecting&) const { return {{"state", "connecting"}}; }
    ordered_json operator()(const Connected& c) const {
      return {{"state", "connected"},
              {"detail", ordered_json{{"since", c.since}, {"server", c.server}, {"address", c.address}}}};
    }
    ordered_json operator()(const Reconnecting& r) const {
      return {{"state", "reconnecting"}, {"detail", ordered_json{{"attempt", r.attempt}}}};
    }
    // The error's detail is the bare message string rather than an object.
    ordered_json operator()(const ErrorStatus& e) const { return {{"state", "error"}, {"detail", e.message}}; }
  };
  return std::visit(Visitor{}, status);
}

}  // namespace velmora
