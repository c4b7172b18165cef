/*
 * Fetches the remote app config and the account record through the tunnel client while a server
 * probe runs alongside, then applies whatever arrived. refresh_remote_config runs the three
 * branches at once and waits for all of them. apply_remote_config writes an accepted config to the
 * prefs and to the manager's panel address within one settings update.
 */
#include "connection/remote_config_refresh.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "account/panel_client.hpp"
#include "connection/core_manager.hpp"
#include "connection/server_probe.hpp"
#include "connection/services.hpp"
#include "net/http_url.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/runtime.hpp"
#include "settings/settings.hpp"

namespace velmora {
namespace asio = boost::asio;

namespace {

// Spawned branches must yield default-constructible values; each always holds its answer.
using FetchedConfig = std::optional<Result<account::RemoteConfig, std::string>>;
using FetchedAccount = std::optional<Result<account::Account>>;

// The Result converts to FetchedConfig, so this branch always yields a filled optional.
asio::awaitable<FetchedConfig> config_branch(std::shared_ptr<CoreManager> manager) {
  const Endpoints& e = manager->endpoints();
  co_return co_await account::fetch_remote_config(manager->tunnel_client(), e.site_host, e.config_pubkey,
                                                  e.update_pubkey);
}

asio::awaitable<FetchedAccount> account_branch(std::shared_ptr<CoreManager> manager, std::string panel,
                                               std::string token) {
  co_return co_await account::fetch_account(manager->tunnel_client(), std::move(panel), std::move(token));
}

// The probe's result is discarded, and this branch only makes the probe run alongside the fetches.
asio::awaitable<void> probe_branch(std::shared_ptr<CoreManager> manager) {
  (void)co_await probe_through_server(*manager);
}

// The host as the address's text shows it.
std::string host_text(const net::HttpUrl& url) {
  // An IPv6 literal such as ::1 becomes [::1], while a name or an IPv4 address stays as it is.
  return url.host_is_ip && url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
}

}  // namespace

bool apply_remote_config(CoreManager& manager, const AppHandle& app, const account::RemoteConfig& config) {
  const auto& settings = services(app).settings;
  auto address = net::parse_http_url(config.panel);
  // A panel URL that does not parse rejects the whole config before the prefs are touched.
  if (!address) return false;

  bool accepted = false, moved = false, notice_changed = false;
  (void)settings->update([&](Prefs& p) {
    // Only a strictly newer issue is accepted, so an equal or older config changes nothing and the
    // function returns false.
    if (config.issued <= p.panelIssued) return;
    accepted = true;
    const PanelAddress current = manager.panel.get();
    auto current_address = net::parse_http_url(current.url);
    // The panel counts as moved when the current URL does not parse or its absolute form differs
    // from the new one.
    moved = !current_address || current_address->absolute() != address->absolute();
    std::optional<std::string> pin = current.ip;
    // The stored IP is kept unless the panel moved or the config brings its own IP. After a move
    // with no IP in the config, pin is empty, so PanelClients builds no pinned client.
    if (moved || config.panel_ip) pin = config.panel_ip;
    // When the panel did not move, the current URL text is kept here, even though the prefs take
    // the config's text.
    manager.panel.set({moved ? config.panel : current.url, pin});

    notice_changed = p.notice != config.notice;
    p.panelUrl = config.panel;
    p.panelIssued = config.issued;
    p.panelIp = pin;
    p.notice = config.notice;
    // A config without a probe key leaves the saved key in place.
    if (config.probe_key) p.probeKey = config.probe_key;
  });
  if (moved) manager.log(app, "panel moved to " + host_text(*address));
  // The payload is the text null, so listeners learn only that the notice changed.
  if (notice_changed) app.emit("velmora:notice", "null");
  return accepted;
}

asio::awaitable<void> refresh_remote_config(std::shared_ptr<CoreManager> manager, const AppHandle& app,
                                            std::string token) {
  std::string panel = manager->panel.get().url;
  auto executor = co_await asio::this_coro::executor;
  // With wait_for_all, the config and account results are used only after the probe has finished
  // as well. order, the finish order, is unused.
  auto [order, config_error, config, account_error, account, probe_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, config_branch(manager), asio::deferred),
          asio::co_spawn(executor, account_branch(manager, std::move(panel), std::move(token)), asio::deferred),
          asio::co_spawn(executor, probe_branch(manager), asio::deferred))
          .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  // An exception from a branch is rethrown here, checking config first, then account, then probe,
  // so it reaches whoever runs this coroutine.
  if (config_error) std::rethrow_exception(config_error);
  if (account_error) std::rethrow_exception(account_error);
  if (probe_error) std::rethrow_exception(probe_error);

  // A failed config fetch only logs its error text, and the prefs stay as they were.
  if (*config) {
    apply_remote_config(*manager, app, **config);
  } else {
    manager->log(app, "app config not updated: " + config->error());
  }
  // A failed account fetch keeps the account already held.
  if (*account) manager->account.set(std::move(**account));
}

void start_remote_config_refresh(const AppHandle& app, std::string token) {
  // The manager comes from services(app), and the refresh holds its own shared_ptr to it for its
  // whole run.
  app.runtime().spawn(refresh_remote_config(services(app).manager, app, std::move(token)));
}

}  // namespace velmora
