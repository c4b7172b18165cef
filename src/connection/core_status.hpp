#pragma once
#include <cstdint>
#include <string>
#include <variant>

#include "util/strict_json.hpp"

namespace velmora {

// The connection status the tray and the web UI show.
struct Disconnected {
  bool operator==(const Disconnected&) const = default;
};
struct Connecting {
  bool operator==(const Connecting&) const = default;
};
struct Connected {
  std::uint64_t since = 0;  // Unix milliseconds
  std::string server;
  std::string address;
  bool operator==(const Connected&) const = default;
};
struct Reconnecting {
  std::uint32_t attempt = 1;
  bool operator==(const Reconnecting&) const = default;
};
struct ErrorStatus {
  std::string message;
  bool operator==(const ErrorStatus&) const = default;
};

using CoreStatus = std::variant<Disconnected, Connecting, Connected, Reconnecting, ErrorStatus>;

// {"state": ..., "detail": ...}: the payload of velmora:status and the status command's result.
ordered_json status_to_json(const CoreStatus& status);

}  // namespace velmora
