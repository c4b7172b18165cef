#pragma once
#include "runtime/app_handle.hpp"
#include "util/app_error.hpp"

// What the page learns of a failure that no status event carries, whichever road the action came by
// (the window, the tray, a sign-out, connect on start). The payload is the error's text, as a failed
// command answers it.
namespace velmora {

// A connect refused before it started (no key stored, the credential store unreadable, a session
// already there): the status stays as it was.
void tell_connect_refused(const AppHandle& app, const AppError& error);

// A disconnect that could not put the network back; sent before the disconnected status, with the
// session slot still held, so it always comes before any later connect's "connecting".
void tell_disconnect_failed(const AppHandle& app, const AppError& error);

}  // namespace velmora
