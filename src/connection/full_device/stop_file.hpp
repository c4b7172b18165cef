#pragma once
#include "connection/session.hpp"
#include "util/result.hpp"

namespace velmora::full_device {

// Asks the session's helper to stop: creates its stop file in the runtime folder, never through a
// link planted at that path. Io when it cannot be created.
Status write_stop_file(const FullDeviceSession& session);

// Removes the stop file once its helper has finished; a failure leaves it (it only names that session).
void remove_stop_file(const FullDeviceSession& session);

}  // namespace velmora::full_device
