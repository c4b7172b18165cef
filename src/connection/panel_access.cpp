/*
 * Sends panel requests through an ordered list of HTTP clients and moves to the next one only
 * after a Network error. PanelClients builds that list for each request, and refresh_account and
 * load_route_links walk it. load_route_links first returns links already saved and goes to the
 * panel only when none are saved.
 */
#include "connection/panel_access.hpp"

#include <boost/asio/this_coro.hpp>

#include "account/credential_storage.hpp"
#include "account/panel_client.hpp"
#include "connection/connection_context.hpp"
#include "connection/core_manager.hpp"
#include "net/http_url.hpp"

namespace velmora {
namespace asio = boost::asio;

PanelClients::PanelClients(const CoreManager& manager, asio::any_io_executor executor)
    : direct_(&manager.direct_client()) {
  const PanelAddress panel = manager.panel.get();
  // Without a stored IP, or with a panel URL that does not parse, no pinned client is made and the
  // list holds only the direct client.
  if (!panel.ip || !net::parse_http_url(panel.url)) return;
  net::HttpClientOptions options = manager.direct_client().options();
  // This starts from the direct client's options, then dials the stored IP straight, with no proxy
  // and no TLS server name.
  options.proxy.reset();
  options.resolve_to = *panel.ip;
  options.send_sni = false;
  pinned_ = std::make_unique<net::HttpClient>(std::move(executor), std::move(options));
}

std::vector<const net::HttpClient*> PanelClients::list() const {
  std::vector<const net::HttpClient*> clients;
  if (pinned_) clients.push_back(pinned_.get());
  clients.push_back(direct_);
  return clients;
}

asio::awaitable<Result<account::Account>> refresh_account(std::shared_ptr<CoreManager> manager, std::string token) {
  auto executor = co_await asio::this_coro::executor;
  PanelClients clients(*manager, executor);
  AppError last = AppError::network("no client");
  for (const net::HttpClient* client : clients.list()) {
    auto account = co_await account::fetch_account(*client, manager->panel.get().url, token);
    // A success, or an error of any other kind such as a bad token, is returned as it is without
    // trying the next client.
    if (account || account.error().kind() != ErrorKind::Network) co_return account;
    last = std::move(account).error();
  }
  co_return last;
}

asio::awaitable<Result<std::vector<std::string>>> load_route_links(const ConnectionContext& ctx, std::string token) {
  const auto& storage = ctx.credentials;
  auto saved = storage->saved_links();
  if (!saved) co_return saved.error();
  if (!saved->empty()) co_return std::move(*saved);

  auto executor = co_await asio::this_coro::executor;
  PanelClients clients(*ctx.manager, executor);
  std::optional<AppError> last;
  for (const net::HttpClient* client : clients.list()) {
    auto links = co_await account::fetch_subscription(*client, ctx.manager->panel.get().url, token);
    if (links) {
      (void)storage->save_links(*links);
      co_return links;
    }
    if (links.error().kind() != ErrorKind::Network) co_return links;
    last = std::move(links).error();
  }
  // The direct client is always in the list and every pass either returns or sets last, so last is
  // set here.
  co_return std::move(*last);
}

}  // namespace velmora
