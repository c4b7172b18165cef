#include "connection/connection_context.hpp"

#include "account/credential_storage.hpp"
#include "connection/connect.hpp"
#include "connection/core_manager.hpp"
#include "log/debug_state.hpp"
#include "settings/settings.hpp"
#include "runtime/app_handle.hpp"

namespace velmora {

ConnectionContext connection_context(std::shared_ptr<CoreManager> manager, const AppHandle& app) {
  std::shared_ptr<const ConnectionHooks> hooks = app.state<ConnectionHooks>();
  if (!hooks) hooks = std::make_shared<const ConnectionHooks>();
  const LocalPorts ports = manager->ports();
  return ConnectionContext{std::move(manager),
                           app,
                           app.state<Settings>(),
                           app.state<account::CredentialStorage>(),
                           std::move(hooks),
                           app.state<ExitRequested>(),
                           app.state<DebugState>(),
                           ports};
}

Prefs ConnectionContext::prefs() const { return settings ? settings->get() : Prefs{}; }

bool ConnectionContext::exit_requested() const { return exit && exit->value.load(); }

Result<std::string> ConnectionContext::stored_token() const {
  if (!credentials) return AppError::not_signed_in();
  auto token = credentials->load_credentials();
  if (!token) return token.error();
  if (!*token) return AppError::not_signed_in();
  return std::move(**token);
}

}  // namespace velmora
