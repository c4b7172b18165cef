#pragma once
#include <optional>
#include <string>

#include "config.hpp"

namespace velmora::standin {

// The checks between parts of a configuration: duplicate tags, rules naming an unknown inbound, outbound or
// balancer, and dialer proxies that are unknown or lead back to themselves.
std::optional<std::string> reference_refusal(const Config& config);

}  // namespace velmora::standin
