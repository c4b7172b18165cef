#include "connection/full_device/client_process.hpp"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/process.hpp"

namespace velmora::full_device {

ClientProcess this_client() {
  ClientProcess client;
  client.pid = static_cast<std::uint32_t>(platform::current_pid());
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name may hold spaces and parentheses: the fields start after the last ')'.
  auto paren = text.rfind(')');
  if (paren == std::string::npos) return client;
  std::istringstream fields(text.substr(paren + 1));
  std::string field;
  for (int number = 3; number <= 22 && (fields >> field); ++number)
    if (number == 22) client.start = std::stoull(field);
  return client;
}

}  // namespace velmora::full_device
