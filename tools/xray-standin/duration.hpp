#pragma once
#include <chrono>
#include <optional>
#include <string_view>

namespace velmora::standin {

// A duration as the core's configuration writes it: "500ms", "5s", "1m", "1h30m".
std::optional<std::chrono::milliseconds> parse_duration(std::string_view text);

}  // namespace velmora::standin
