#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace velmora::standin {

// What makes the real core (26.x) refuse a server outbound at start: the VLESS flow and encryption, the
// REALITY key, short id, spiderX and fingerprint, the TLS fingerprint, allowInsecure and pins, the Hysteria
// version and XHTTP's xmux. Returns the reason, or nothing when the outbound is acceptable.
std::optional<std::string> outbound_refusal(const nlohmann::json& outbound);

}  // namespace velmora::standin
