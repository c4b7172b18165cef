/*
 * Formats a NetworkAdapters survey as the text two checks read. Both outputs skip adapters that
 * are down and the adapter named kOwnAdapterName.
 */
#include "platform/network_adapters.hpp"

namespace velmora::platform {

std::string link_scan_output(const NetworkAdapters& found) {
  const NetAdapter* route = nullptr;
  // When several adapters share the route's name, the last one wins.
  for (const NetAdapter& adapter : found.adapters)
    if (found.default_route && adapter.name == *found.default_route) route = &adapter;
  std::string out = "MEDIA ";
  if (route)
    out += route->media_type + " " + route->physical_medium;
  else
    out += " ";
  out += "\n";
  for (const NetAdapter& adapter : found.adapters)
    if (adapter.up && adapter.name != kOwnAdapterName) out += "UP " + adapter.description + "\n";
  return out;
}

std::string up_adapters_output(const NetworkAdapters& found) {
  std::string out;
  for (const NetAdapter& adapter : found.adapters)
    if (adapter.up && adapter.name != kOwnAdapterName) out += adapter.name + " | " + adapter.description + "\n";
  return out;
}

}  // namespace velmora::platform
