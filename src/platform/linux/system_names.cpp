#include "platform/system_names.hpp"

#include <sys/utsname.h>

#include <cstdlib>
#include <string_view>

namespace velmora::platform {
namespace {

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\v\f");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::string os_name() { return "linux"; }

// The processor the executable was built for, which is the one it runs on.
std::string arch_name() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#else
  utsname names{};
  return ::uname(&names) == 0 ? names.machine : "unknown";
#endif
}

std::string computer_name() {
  if (const char* name = std::getenv("COMPUTERNAME")) return trimmed(name);
  utsname names{};
  if (::uname(&names) != 0) return {};
  return trimmed(names.nodename);
}

}  // namespace velmora::platform
