#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace velmora::platform {

// The raw machine facts the device identity is made from, as the system holds them.
struct DeviceFacts {
  std::optional<std::string> machine_guid;     // none: missing, unreadable or not text
  std::optional<std::string> current_build;    // the build number text, as held (untrimmed)
  std::optional<std::string> display_version;  // the release name shown to users
};

// Where the stand-in reads the facts from. The machine GUID comes from a machine-id file; the build
// and display version come from the kernel's uname unless given here.
struct DeviceFactsSource {
  std::filesystem::path machine_id_file = "/etc/machine-id";
  std::optional<std::string> current_build;
  std::optional<std::string> display_version;
};

DeviceFacts read_device_facts(const DeviceFactsSource& source = {});

}  // namespace velmora::platform
