#pragma once
#include <cstdint>

namespace velmora::full_device {

// The client as the helper recognises it: its process id and its start time in the form the helper
// reads for a process (clock ticks after boot, from /proc/<pid>/stat), so a later process that gets
// the same id is not taken for the client.
struct ClientProcess {
  std::uint32_t pid = 0;
  std::uint64_t start = 0;
};

ClientProcess this_client();

}  // namespace velmora::full_device
