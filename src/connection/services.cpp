/*
 * Registers the shared services once per app and serves them back. Registration first checks that
 * each pointer is set and refuses a second call. It then stores the settings and debug state on
 * their own as well as the whole struct, which the lookups read.
 */
#include "connection/services.hpp"

#include <string>
#include <utility>

#include "log/debug_state.hpp"
#include "runtime/service.hpp"
#include "settings/settings.hpp"

namespace velmora {

Status register_services(AppHandle& app, Services services) {
  if (auto all = require_services({{services.manager != nullptr, "the connection manager"},
                                   {services.settings != nullptr, "the settings"},
                                   {services.credentials != nullptr, "the credential store"},
                                   {services.full_device_mode != nullptr, "the full device mode"},
                                   {services.exit != nullptr, "the exit request"},
                                   {services.debug != nullptr, "the debug state"},
                                   {services.restore_failure != nullptr, "the restore failure"}});
      !all)
    return all;
  // This runs after the null checks, so a second call that also lacks a service reports the
  // missing service, not the duplicate.
  if (app.state<Services>()) return AppError::internal("the services were set up twice");
  app.manage(services.settings);
  app.manage(services.debug);
  app.manage(std::make_shared<Services>(std::move(services)));
  return {};
}

const Services& services(const AppHandle& app) { return *service<Services>(app); }

bool services_registered(const AppHandle& app) { return app.state<Services>() != nullptr; }

}  // namespace velmora
