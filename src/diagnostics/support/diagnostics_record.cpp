/*
 * Turns a diagnostics snapshot into ordered JSON with its members in a fixed order, and the checks
 * become an array of their own JSON.
 */
#include "diagnostics/support/diagnostics_record.hpp"

namespace velmora {

ordered_json snapshot_to_json(const DiagnosticsSnapshot& s) {
  // An absent optional text becomes JSON null rather than an empty string, so a reader can tell a
  // missing value from an empty one.
  const auto text_or_null = [](const std::optional<std::string>& t) { return t ? ordered_json(*t) : ordered_json(); };
  ordered_json checks = ordered_json::array();
  for (const auto& check : s.checks) checks.push_back(check.to_json());
  ordered_json out;
  out["version"] = s.version;
  out["os"] = s.os;
  out["arch"] = s.arch;
  out["status"] = status_to_json(s.status);
  out["server"] = s.server;
  out["address"] = s.address;
  out["route"] = s.route;
  out["disguise"] = s.disguise;
  out["full_device"] = s.full_device;
  out["route_mode"] = s.route_mode;
  out["route_via"] = s.route_via;
  out["kill_switch"] = s.kill_switch;
  out["block_ads"] = s.block_ads;
  out["reconnects"] = s.reconnects;
  out["key"] = text_or_null(s.key);
  // A missing account is null too, and a loaded one is written by its own serializer.
  out["account"] = s.account ? s.account->serialize() : ordered_json();
  out["places"] = s.places;
  out["place"] = text_or_null(s.place);
  out["session"] = text_or_null(s.session);
  out["panel"] = s.panel;
  out["xray"] = text_or_null(s.xray);
  out["checks"] = std::move(checks);
  return out;
}

}  // namespace velmora
