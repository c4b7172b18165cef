/*
 * Joins the kernel's sysname and release with a space, or gives just "Linux" when uname fails.
 */
#include <sys/utsname.h>

#include "platform/os_version.hpp"

namespace velmora::platform {

std::string os_version() {
  utsname names{};
  if (::uname(&names) != 0) return "Linux";
  return std::string(names.sysname) + " " + names.release;
}

}  // namespace velmora::platform
