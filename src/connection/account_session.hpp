#pragma once
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "account/account_record.hpp"
#include "util/result.hpp"

namespace velmora {

class AppHandle;
class CoreManager;

// Signs in with a pasted access key. A long key is stored with its links without asking the panel
// (result: none); a short key is checked with the panel first (result: its account). The cached
// account is replaced either way, so nobody sees the previous user's account. Panel failures that
// the full key would avoid (unreachable, HTTP errors) are PanelUnreachable; nothing is stored then.
boost::asio::awaitable<Result<std::optional<account::Account>>> sign_in(std::shared_ptr<CoreManager> manager,
                                                                        const AppHandle& app, std::string key);

// Disconnects and deletes the stored key and links, holding the session slot throughout so no
// connect can start on the key being deleted; the cached account is dropped. The error of deleting
// wins over the disconnect's.
boost::asio::awaitable<Status> sign_out(std::shared_ptr<CoreManager> manager, const AppHandle& app);

// The account: fetched through the tunnel while connected (and cached), else the cached one.
boost::asio::awaitable<Result<account::Account>> account_details(std::shared_ptr<CoreManager> manager,
                                                                 const AppHandle& app);

}  // namespace velmora
