#pragma once
#include <memory>
#include <string>
#include <typeinfo>

#include "runtime/app_handle.hpp"
#include "util/fatal.hpp"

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

}  // namespace velmora
