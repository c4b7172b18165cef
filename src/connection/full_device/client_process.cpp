/*
 * Identifies the running client by its process id and start ticks. The start stays zero when the
 * process stat cannot be read.
 */
#include "connection/full_device/client_process.hpp"

#include "platform/process.hpp"
#include "platform/proc_stat.hpp"

namespace velmora::full_device {

ClientProcess this_client() {
  ClientProcess client;
  client.pid = static_cast<std::uint32_t>(platform::current_pid());
  if (const auto stat = platform::read_proc_stat(static_cast<pid_t>(client.pid))) client.start = stat->start_ticks;
  return client;
}

}  // namespace velmora::full_device
