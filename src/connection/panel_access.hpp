#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "account/account_record.hpp"
#include "net/http_client.hpp"
#include "util/result.hpp"

namespace velmora {

class CoreManager;
struct ConnectionContext;

// The clients a panel request tries in turn: one that dials the panel's stored address without a TLS
// server name (when an address is stored and the client can be built), then the direct client. The
// next client is tried only after a Network error.
class PanelClients {
 public:
  PanelClients(const CoreManager& manager, boost::asio::any_io_executor executor);
  std::vector<const net::HttpClient*> list() const;

 private:
  std::unique_ptr<net::HttpClient> pinned_;
  const net::HttpClient* direct_;
};

// The account record through the panel clients in turn: the first answer that is not a Network error
// ends it; after Network errors from every client, the last one.
boost::asio::awaitable<Result<account::Account>> refresh_account(std::shared_ptr<CoreManager> manager,
                                                                 std::string token);

// The links a connect routes over: the saved ones, else the subscription fetched through the panel
// clients (and saved; a failure to save is ignored).
boost::asio::awaitable<Result<std::vector<std::string>>> load_route_links(const ConnectionContext& ctx,
                                                                          std::string token);

}  // namespace velmora
