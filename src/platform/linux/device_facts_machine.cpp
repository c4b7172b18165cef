#include <sys/utsname.h>

#include "platform/device_facts.hpp"
#include "util/atomic_file.hpp"

namespace velmora::platform {
namespace {

// The registry hands back a string value with its terminating NULs; a file holds a line break instead,
// which the identity's own trimming removes.
std::optional<std::string> read_machine_guid(const std::filesystem::path& file) {
  auto bytes = read_file(file);
  if (!bytes) return std::nullopt;
  std::string text = std::move(bytes).value();
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace

DeviceFacts read_device_facts(const DeviceFactsSource& source) {
  DeviceFacts facts;
  facts.machine_guid = read_machine_guid(source.machine_id_file);
  facts.current_build = source.current_build;
  facts.display_version = source.display_version;
  if (!facts.current_build || !facts.display_version) {
    struct utsname names {};
    if (::uname(&names) == 0) {
      if (!facts.current_build) facts.current_build = names.release;
      if (!facts.display_version) facts.display_version = std::string(names.sysname) + " " + names.release;
    }
  }
  return facts;
}

}  // namespace velmora::platform
