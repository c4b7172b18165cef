/*
 * Registers three account commands as runtime tasks that need the core manager. Each passes the
 * manager from the services to its account call and turns the outcome into JSON, with a failure
 * returned as the command's error.
 */
#include "app/commands.hpp"
#include "connection/account_session.hpp"
#include "connection/core_manager.hpp"
#include "connection/services.hpp"

namespace velmora {

namespace {

// There are three outcomes: an error is passed on, an empty result answers null, and a present one
// is serialized. The bridge has already checked that token is a string, so get cannot throw here.
boost::asio::awaitable<CommandResult> sign_in_command(AppHandle& app, json args) {
  auto signed_in = co_await sign_in(services(app).manager, app, args["token"].get<std::string>());
  if (!signed_in) co_return signed_in.error();
  if (!*signed_in) co_return ordered_json(nullptr);
  co_return (*signed_in)->serialize();
}

boost::asio::awaitable<CommandResult> sign_out_command(AppHandle& app, json) {
  Status signed_out = co_await sign_out(services(app).manager, app);
  if (!signed_out) co_return signed_out.error();
  co_return ordered_json(nullptr);
}

boost::asio::awaitable<CommandResult> account_command(AppHandle& app, json) {
  auto account = co_await account_details(services(app).manager, app);
  if (!account) co_return account.error();
  co_return account->serialize();
}

}  // namespace

void add_account_commands(CommandTable& table) {
  using S = StateParam;
  table.emplace("sign_in", CommandSpec{{{"token", ArgKind::String}}, {S::CoreManager}, nullptr, sign_in_command});
  table.emplace("sign_out", CommandSpec{{}, {S::CoreManager}, nullptr, sign_out_command});
  table.emplace("account", CommandSpec{{}, {S::CoreManager}, nullptr, account_command});
}

}  // namespace velmora
