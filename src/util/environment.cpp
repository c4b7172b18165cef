#include "util/environment.hpp"

#include <cstdlib>

namespace velmora {

std::optional<std::string> environment_variable(const char* name) {
  // Nothing sets a variable once other threads run (see the header).
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace velmora
