#include "platform/system_names.hpp"
#include "util/environment.hpp"
#include "util/text.hpp"

#include <sys/utsname.h>

#include <string_view>

namespace velmora::platform {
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
  if (auto name = environment_variable("COMPUTERNAME")) return std::string(trim_ascii_space(*name));
  utsname names{};
  if (::uname(&names) != 0) return {};
  return std::string(trim_ascii_space(names.nodename));
}

}  // namespace velmora::platform
