/*
 * Registers the synchronous status and account commands. Each entry has an empty argument list, a
 * list of state parameters, and a lambda that reads one shared service through services(app) or
 * service<T>(app) and turns what it reads into JSON. None of the lambdas keeps state between
 * calls. A failed read or a missing report becomes the command's error result, not null.
 */
#include "account/access_key_command.hpp"
#include "account/credential_storage.hpp"
#include "app/commands.hpp"
#include "connection/core_manager.hpp"
#include "connection/services.hpp"
#include "log/debug_state.hpp"
#include "runtime/service.hpp"

namespace velmora {

void add_status_commands(CommandTable& table) {
  using S = StateParam;
  table.emplace("status", CommandSpec{{}, {S::CoreManager}, [](AppHandle& app, const json&) -> CommandResult {
                                        // The manager's status is read as one snapshot and
                                        // converted by status_to_json.
                                        return status_to_json(services(app).manager->status_snapshot());
                                      }});
  table.emplace("recent_logs", CommandSpec{{}, {S::CoreManager}, [](AppHandle& app, const json&) -> CommandResult {
                                             return ordered_json(services(app).manager->recent_lines.snapshot());
                                           }});
  table.emplace("debug_log", CommandSpec{{}, {S::Debug}, [](AppHandle& app, const json&) -> CommandResult {
                                           // The array is built by hand because each log entry
                                           // converts itself through to_json; an empty log gives
                                           // an empty array.
                                           ordered_json out = ordered_json::array();
                                           for (const auto& e : services(app).debug->logs_snapshot())
                                             out.push_back(e.to_json());
                                           return out;
                                         }});
  table.emplace("debug_figures", CommandSpec{{}, {S::Debug}, [](AppHandle& app, const json&) -> CommandResult {
                                               return services(app).debug->figures().to_json();
                                             }});
  table.emplace("network_report_text",
                CommandSpec{{}, {S::LastNetworkTest}, [](AppHandle& app, const json&) -> CommandResult {
                              auto last = service<LastNetworkTest>(app);
                              // The lock is held until return, so the report text is checked and
                              // copied while no other holder of the mutex can change it.
                              std::lock_guard lock(last->mutex);
                              // Before any network test has run, the caller gets an internal error
                              // rather than null.
                              if (!last->report_text) return AppError::internal("no network test has run");
                              return ordered_json(*last->report_text);
                            }});
  table.emplace("signed_in", CommandSpec{{}, {S::Credentials}, [](AppHandle& app, const json&) -> CommandResult {
                                           auto token = service<account::CredentialStorage>(app)->load_credentials();
                                           // A storage read that fails is passed on as the
                                           // command's error.
                                           if (!token) return token.error();
                                           // The loaded value is an optional token, so a readable
                                           // store with no token answers false.
                                           return ordered_json(token->has_value());
                                         }});
  table.emplace("access_key", CommandSpec{{}, {S::Credentials}, [](AppHandle& app, const json&) -> CommandResult {
                                            auto key = account::access_key(*service<account::CredentialStorage>(app));
                                            // An error from access_key is returned as is; only a
                                            // key that was found becomes a JSON string.
                                            if (!key) return key.error();
                                            return ordered_json(*key);
                                          }});
}

}  // namespace velmora
