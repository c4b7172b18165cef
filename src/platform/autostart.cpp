/*
 * Turns launch at session start on or off through one value under the Run key. is_enabled reports
 * whether that value exists.
 */
#include "platform/autostart.hpp"

namespace velmora::platform {

// The quotes keep a path with spaces as a single argument.
std::string Autostart::command_line() const { return "\"" + executable_.string() + "\" --minimized"; }

Result<void, std::string> Autostart::enable() {
  auto r = registry_.set(kRunKey, kAutostartValueName, RegValue::text(command_line()));
  if (!r) return r.error().message;
  return {};
}

Result<void, std::string> Autostart::disable() {
  auto r = registry_.remove(kRunKey, kAutostartValueName);
  if (!r) return r.error().message;
  return {};
}

Result<bool, std::string> Autostart::is_enabled() const {
  auto v = read_text(registry_, kRunKey, kAutostartValueName);
  if (!v) return fail(v.error().message);
  // A missing value means autostart is off, not that the read failed.
  return v->has_value();
}

}  // namespace velmora::platform
