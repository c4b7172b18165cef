#include <iostream>

#include "app/commands.hpp"
#include "app/connection_control.hpp"
#include "connection/core_manager.hpp"
#include "connection/services.hpp"
#include "runtime/runtime.hpp"
#include "runtime/service.hpp"
#include "update/install_failure.hpp"
#include "update/updater.hpp"

namespace velmora {

namespace {

AppError update_error(const std::string& text) { return AppError::internal("update: " + text); }

// The address of the core's listener for the client's own requests, built anew for every check.
std::string local_proxy(const CoreManager& manager) { return manager.ports().app_proxy_url(); }

ordered_json update_info(const AvailableUpdate& update) {
  ordered_json info;
  info["version"] = update.version;
  info["notes"] = update.notes ? ordered_json(*update.notes) : ordered_json(nullptr);
  return info;
}

boost::asio::awaitable<CommandResult> check_update_command(AppHandle& app, json args) {
  const auto strict_arg = args.find("strict");
  const bool strict = strict_arg != args.end() && strict_arg->is_boolean() && strict_arg->get<bool>();
  auto pending = service<PendingUpdate>(app);
  auto manager = services(app).manager;
  auto settings = service<update::UpdaterSettings>(app);
  if (!std::holds_alternative<Connected>(manager->status_snapshot())) {
    if (strict) co_return update_error("not connected");
    co_return ordered_json(nullptr);
  }

  auto updater = update::Updater::build(*settings, manager->tunnel_client().options(), local_proxy(*manager),
                                        app.runtime().timers());
  if (!updater) co_return update_error(updater.error());
  auto found = co_await updater->check();
  if (!found) {
    if (strict) co_return update_error(found.error());
    std::cerr << "velmora: update check failed: " << found.error() << "\n";
    pending->replace(std::nullopt);
    co_return ordered_json(nullptr);
  }
  std::optional<AvailableUpdate> offer = std::move(*found);
  ordered_json answer = offer ? update_info(*offer) : ordered_json(nullptr);
  pending->replace(std::move(offer));
  co_return answer;
}

// Everything that can fail without harm (the download, its signature, finding the installer) happens
// while the connection is still up; only then does the client disconnect and hand over.
boost::asio::awaitable<CommandResult> install_update_command(AppHandle& app, json) {
  std::optional<AvailableUpdate> offer = service<PendingUpdate>(app)->take();
  if (!offer) co_return update_error("nothing to install; check again");
  service<update::InstallFailure>(app)->set(std::nullopt);
  auto manager = services(app).manager;
  auto settings = service<update::UpdaterSettings>(app);

  auto updater =
      update::Updater::build(*settings, manager->tunnel_client().options(), offer->proxy, app.runtime().timers());
  if (!updater) co_return update_error(updater.error());
  auto package = co_await updater->download(*offer);
  if (!package) co_return update_error(package.error());
  auto prepare = [&setup = settings->installer, &package] {
    return update::prepare_install(setup, std::move(*package));
  };
  auto prepared = co_await app.runtime().run_blocking(std::move(prepare));
  if (!prepared) co_return update_error(prepared.error());

  if (auto disconnected = co_await connection_disconnect(app); !disconnected) co_return disconnected.error();

  auto start = [&prepared] { return update::start_installer(std::move(*prepared)); };
  auto started = co_await app.runtime().run_blocking(std::move(start));
  if (!started) co_return update_error(started.error());
  settings->installer.end_client(std::move(*started));
  co_return ordered_json(nullptr);
}

// Why the last install failed, when this client was started again in its place; null otherwise. Set-up
// registers the reason in the same step as the updater's state: a call before then is refused, never
// answered null while a failure is still to be read.
CommandResult update_failure_command(AppHandle& app, const json&) {
  auto reason = service<update::InstallFailure>(app)->get();
  if (!reason) return ordered_json(nullptr);
  return ordered_json(command_error(update_error("the new version was not installed: " + *reason)));
}

}  // namespace

void add_update_commands(CommandTable& table) {
  using S = StateParam;
  table.emplace("check_update",
                CommandSpec{{{"strict", ArgKind::OptionalBool}}, {S::PendingUpdate}, nullptr, check_update_command});
  table.emplace("install_update", CommandSpec{{}, {S::PendingUpdate}, nullptr, install_update_command});
  table.emplace("update_failure", CommandSpec{{}, {S::PendingUpdate}, update_failure_command, nullptr});
}

}  // namespace velmora
