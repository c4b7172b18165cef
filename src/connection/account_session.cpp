/*
 * Handles the page's account actions: sign in with an access key, sign out, and read the account.
 * Each reads the credential store from the app's services and keeps manager->account, the cached
 * account, in step with what is stored. sign_out holds the session lock across the disconnect and
 * the clearing. account_details contacts the panel only while connected.
 */
#include "connection/account_session.hpp"

#include "account/access_key.hpp"
#include "account/credential_storage.hpp"
#include "account/panel_client.hpp"
#include "connection/disconnect.hpp"
#include "connection/core_manager.hpp"
#include "connection/panel_access.hpp"
#include "connection/services.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/runtime.hpp"

namespace velmora {
namespace asio = boost::asio;

namespace {

std::shared_ptr<account::CredentialStorage> storage_of(const AppHandle& app) { return services(app).credentials; }

}  // namespace

asio::awaitable<Result<std::optional<account::Account>>> sign_in(std::shared_ptr<CoreManager> manager,
                                                                 const AppHandle& app, std::string key) {
  auto bundle = account::decode_access_key(key);
  if (!bundle) co_return bundle.error();
  auto storage = storage_of(app);

  // A key with links skips the panel. The cache is emptied first, so if storing fails it stays
  // empty.
  if (!bundle->l.empty()) {
    manager->account.set(std::nullopt);
    if (auto stored = storage->store_key(bundle->k); !stored) co_return stored.error();
    if (auto saved = storage->save_links(bundle->l); !saved) co_return saved.error();
    co_return std::optional<account::Account>();
  }

  auto account = co_await refresh_account(manager, bundle->k);
  if (!account) {
    const ErrorKind kind = account.error().kind();
    // Network and panel HTTP failures both become PanelUnreachable, before anything is stored or
    // cached.
    if (kind == ErrorKind::PanelHttp || kind == ErrorKind::Network) co_return AppError::panel_unreachable();
    co_return account.error();
  }
  manager->account.set(*account);
  if (auto stored = storage->store_key(bundle->k); !stored) co_return stored.error();
  (void)storage->save_links({});
  co_return std::optional<account::Account>(std::move(*account));
}

asio::awaitable<Status> sign_out(std::shared_ptr<CoreManager> manager, const AppHandle& app) {
  auto storage = storage_of(app);
  // The slot stays held until the coroutine returns, so the clearing below also runs under it.
  auto slot = co_await manager->session.lock();
  const ConnectionContext ctx = connection_context(manager, app);
  Status disconnected = co_await disconnect_locked(ctx, slot);
  Status cleared = storage->clear_credentials();
  manager->account.set(std::nullopt);
  if (!cleared) co_return cleared;
  co_return disconnected;
}

asio::awaitable<Result<account::Account>> account_details(std::shared_ptr<CoreManager> manager, const AppHandle& app) {
  auto token = storage_of(app)->load_credentials();
  if (!token) co_return token.error();
  if (!*token) co_return AppError::not_signed_in();
  // The fetch uses the tunnel client's options on the idle executor. A failed fetch returns its
  // error and leaves the cache as it was.
  if (std::holds_alternative<Connected>(manager->status_snapshot())) {
    // The page asks every minute while connected, window shown or not: the exchange runs on the idle
    // thread, where each socket event wakes that one thread (on the task pool, two of its threads).
    const net::HttpClient quiet(app.runtime().idle_executor(), manager->tunnel_client().options());
    auto account = co_await account::fetch_account(quiet, manager->panel.get().url, **token);
    if (account) manager->account.set(*account);
    co_return account;
  }
  // When not connected, an empty cache gives AccountUnavailable; the panel is never asked.
  auto cached = manager->account.get();
  if (!cached) co_return AppError::account_unavailable();
  co_return std::move(*cached);
}

}  // namespace velmora
