#pragma once
#include <functional>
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

// The test account: the key in the settings when one is there and it decodes; otherwise the built-in
// key (`fallback_key`). A settings key that does not decode is reported through `log` and passed
// over. Internal "network test not available" when there is no usable key or it carries no links.
Result<account::Bundle> test_bundle(const AppHandle& app, std::string_view fallback_key,
                                    const std::function<void(std::string_view)>& log);

// The host of the first server outside the CDN (else of the first server; empty without servers).
std::string port_80_host(const std::vector<xray::ShareLink>& servers);

AppError not_available_error();

}  // namespace velmora::nettest
