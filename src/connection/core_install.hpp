#pragma once
#include "connection/session.hpp"

namespace velmora {

class AppHandle;
class CoreManager;

// Puts a started core into the session: its process and the description of its route, the session
// no longer reconnecting; what the session was made with (key, preferences, generation, helper) stays.
// Then publishes Connected with the route's places and addresses. The caller holds the session slot,
// so the status cannot overtake a disconnect's.
void install_core(CoreManager& manager, const AppHandle& app, Session& session, StartedCore started);

}  // namespace velmora
