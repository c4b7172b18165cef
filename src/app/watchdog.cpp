/*
 * Watchdog mode reads the client's process id from the arguments and waits for that process to
 * end. It then restores the proxy settings from the given folder. The exit status is 0 on every
 * path.
 */
#include "app/watchdog.hpp"

#include "connection/system_proxy.hpp"
#include "platform/process.hpp"
#include "util/fatal.hpp"

namespace velmora {

std::optional<std::uint32_t> parse_watchdog_pid(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // At most ten digits keeps value within 64 bits; 4294967296 still fails the UINT32_MAX check.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

void run_watchdog(const std::vector<std::string>& args) {
  // args[2] is the pid and args[3] the folder; fewer than four entries means nothing is done.
  if (args.size() < 4) return;
  auto pid = parse_watchdog_pid(args[2]);
  if (!pid) return;
  // A process that has already ended (or an id that names none) means: restore at once.
  if (auto process = platform::ProcessHandle::open(static_cast<pid_t>(*pid))) process->wait();
  if (sysproxy_init(args[3])) (void)sysproxy_restore();
}

int watchdog_main(const std::vector<std::string>& args) {
  set_fatal_exit_status(0);
  run_watchdog(args);
  return 0;
}

}  // namespace velmora
