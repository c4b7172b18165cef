/*
 * Picks the account key the network test uses and the host used for the port-80 check. A key set
 * in the settings wins over the built-in one.
 */
#include "diagnostics/nettest/test_bundle.hpp"

#include "runtime/app_handle.hpp"
#include "settings/current_settings.hpp"
#include "util/text.hpp"
#include "xray/route_kind.hpp"

namespace velmora::nettest {
namespace {

// Every link is kept: the servers are parsed later, and the log counts the links the key carries.
Result<account::Bundle> decode_key(std::string_view key) {
  // The filter accepts every link, so none are dropped at decode time.
  return account::decode_access_key(key, [](std::string_view) { return true; });
}

}  // namespace

AppError not_available_error() { return AppError::internal("network test not available"); }

Result<account::Bundle> test_bundle(const AppHandle& app, std::string_view fallback_key) {
  std::optional<std::string> probe_key;
  probe_key = current_settings(app).probeKey;
  // A settings key that is unset, empty or only whitespace is treated as absent, and only then is
  // the fallback used.
  std::string_view key = probe_key ? trim_ascii_space(*probe_key) : std::string_view();
  if (key.empty()) key = trim_ascii_space(fallback_key);
  if (key.empty()) return not_available_error();
  auto bundle = decode_key(key);
  // A key that fails to decode, or decodes with an empty l, returns the error without trying the
  // fallback.
  if (!bundle || bundle->l.empty()) return not_available_error();
  return bundle;
}

std::string port_80_host(const std::vector<xray::ShareLink>& servers) {
  for (const xray::ShareLink& server : servers)
    if (xray::route_kind_label(server).find("CDN") == std::string::npos) return server.host;
  return servers.empty() ? std::string() : servers.front().host;
}

}  // namespace velmora::nettest
