#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/device_facts.hpp"

namespace velmora::account {

// How the client describes this device to the panel, which counts devices per subscription.
struct DeviceInfo {
  std::optional<std::string> device_id;  // 32 lower-case hex digits; none without a machine GUID
  std::string os_version;                // printable ASCII, at most 64 characters, e.g. "11 (build 22631)"
  std::string os = "Windows";
  std::string model = "PC";
  bool operator==(const DeviceInfo&) const = default;
};

// The salted hash of the machine GUID, so the GUID itself never leaves the computer.
std::optional<std::string> device_id_from_guid(std::string_view machine_guid, std::string_view salt);
// "10 (build <build>)", or "11 ..." from build 22000 on; cut to printable ASCII and 64 characters.
std::string os_version_from_build(std::string_view current_build);

DeviceInfo compute_device_info(const platform::DeviceFacts& facts, std::string_view salt);

// The process-wide description, computed from this machine's facts on first use and never changed.
const DeviceInfo& device_info();

// The build-time device-id salt; every build the panel must recognise as the same device shares it.
std::string_view device_id_salt();

}  // namespace velmora::account
