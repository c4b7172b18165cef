#include "app/commands.hpp"
#include "app/connection_control.hpp"
#include "connection/core_manager.hpp"
#include "connection/reconnect.hpp"
#include "connection/restore_failure.hpp"
#include "connection/services.hpp"

namespace velmora {

namespace {

CommandResult null_or_error(const Status& status) {
  if (!status) return status.error();
  return ordered_json(nullptr);
}

boost::asio::awaitable<CommandResult> connect_command(AppHandle& app, json) {
  co_return null_or_error(co_await connection_connect(app));
}

boost::asio::awaitable<CommandResult> disconnect_command(AppHandle& app, json) {
  co_return null_or_error(co_await connection_disconnect(app));
}

boost::asio::awaitable<CommandResult> reconnect_now_command(AppHandle& app, json) {
  co_return null_or_error(co_await reconnect_now(connection_context(services(app).manager, app)));
}

// Why start-up could not switch off the full device session an earlier run left running; null
// otherwise, also while start-up has not come to it: the page listens for `velmora:disconnect-failed`
// first and asks once, so it learns a failure told before it listened, and hears one told later.
CommandResult restore_failure_command(AppHandle& app, const json&) {
  auto text = services(app).restore_failure->get();
  if (!text) return ordered_json(nullptr);
  return ordered_json(*text);
}

}  // namespace

void add_connection_commands(CommandTable& table) {
  using S = StateParam;
  table.emplace("connect", CommandSpec{{}, {S::CoreManager}, nullptr, connect_command});
  table.emplace("disconnect", CommandSpec{{}, {S::CoreManager}, nullptr, disconnect_command});
  table.emplace("reconnect_now", CommandSpec{{}, {S::CoreManager}, nullptr, reconnect_now_command});
  table.emplace("restore_failure", CommandSpec{{}, {S::CoreManager}, restore_failure_command, nullptr});
}

}  // namespace velmora
