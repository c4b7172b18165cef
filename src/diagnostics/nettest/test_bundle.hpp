#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "account/access_key.hpp"
#include "util/result.hpp"
#include "xray/share_link.hpp"

namespace velmora {
class AppHandle;
}

namespace velmora::nettest {

// The test account: the key in the settings when one is set (not blank); otherwise the built-in key
// (`fallback_key`). Internal "network test not available" when there is no key, the key does not
// decode or it carries no links; a settings key that fails so never falls back to the built-in one.
Result<account::Bundle> test_bundle(const AppHandle& app, std::string_view fallback_key);

// The host of the first server outside the CDN (else of the first server; empty without servers).
std::string port_80_host(const std::vector<xray::ShareLink>& servers);

AppError not_available_error();

}  // namespace velmora::nettest
