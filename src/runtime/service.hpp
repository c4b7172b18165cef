#pragma once
#include <initializer_list>
#include <memory>
#include <string>
#include <typeinfo>

#include "runtime/app_handle.hpp"
#include "util/fatal.hpp"
#include "util/result.hpp"

namespace velmora {

// The registered value of type T, for a service that set-up always registers: set-up refuses to
// finish without it, so its absence here is a broken start-up and ends the process rather than let
// the caller run on a stand-in.
template <class T>
std::shared_ptr<T> service(const AppHandle& app) {
  auto value = app.state<T>();
  if (!value) fatal(std::string("a service was used before set-up registered it: ") + typeid(T).name());
  return value;
}

// One service set-up needs before it goes on: whether it is there, and its name for the error.
struct NeededService {
  bool present;
  const char* name;
};

// The first needed service that is missing, as Internal "<name> is not set up": set-up ends there
// rather than let a command or a connect run without it.
inline Status require_services(std::initializer_list<NeededService> needed) {
  for (const NeededService& service : needed)
    if (!service.present) return AppError::internal(std::string(service.name) + " is not set up");
  return {};
}

}  // namespace velmora
