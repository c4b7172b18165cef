/*
 * Builds the per-operation ConnectionContext from the registered services and answers its three
 * lookups: preferences, the exit flag and the stored key.
 */
#include "connection/connection_context.hpp"

#include "account/credential_storage.hpp"
#include "connection/core_manager.hpp"
#include "connection/services.hpp"
#include "runtime/service.hpp"
#include "settings/settings.hpp"

namespace velmora {

ConnectionContext connection_context(std::shared_ptr<CoreManager> manager, const AppHandle& app) {
  const Services& shared = services(app);
  // The ports are copied from the manager once, so every step of the operation sees the same
  // values.
  const LocalPorts ports = manager->ports();
  return ConnectionContext{std::move(manager),      app,         shared.settings, shared.credentials,
                           shared.full_device_mode, shared.exit, shared.debug,    ports};
}

bool exit_requested(const AppHandle& app) { return service<ExitRequested>(app)->value.load(); }

Prefs ConnectionContext::prefs() const { return settings->get(); }

bool ConnectionContext::exit_requested() const { return exit->value.load(); }

// There are three outcomes: a store error is passed on, an empty store becomes NotSignedIn, and
// otherwise the key is moved out.
Result<std::string> ConnectionContext::stored_token() const {
  auto token = credentials->load_credentials();
  if (!token) return token.error();
  if (!*token) return AppError::not_signed_in();
  return std::move(**token);
}

}  // namespace velmora
