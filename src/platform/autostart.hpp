#pragma once
#include <filesystem>
#include <string>

#include "platform/registry.hpp"

namespace velmora::platform {

// Start with the session: a Run-key entry that starts the client with --minimized.
class Autostart {
 public:
  Autostart(Registry& registry, std::filesystem::path executable)
      : registry_(registry), executable_(std::move(executable)) {}

  Result<void, std::string> enable();
  Result<void, std::string> disable();
  Result<bool, std::string> is_enabled() const;

 private:
  std::string command_line() const;
  Registry& registry_;
  std::filesystem::path executable_;
};

inline constexpr const char* kAutostartValueName = "velmora";

}  // namespace velmora::platform
