#include <algorithm>

#include "account/credential_storage.hpp"
#include "connection/core_manager.hpp"
#include "diagnostics/redaction/redactor.hpp"
#include "runtime/app_handle.hpp"
#include "util/text.hpp"
#include "util/url.hpp"

namespace velmora {
// A server's address is never kept: a link's host is not put on the address list, nor on the site
// list when it is also the link's server name.
Redactor Redactor::make(const AppHandle& app, const CoreManager& manager) {
  std::vector<xray::ShareLink> links;
  std::optional<std::string> token;
  if (auto storage = app.state<account::CredentialStorage>()) {
    if (auto saved = storage->saved_links()) links = xray::parse_share_links(*saved);
    if (auto stored = storage->load_credentials(); stored && *stored) token = **stored;
  }

  std::vector<std::string> sites;
  for (const auto& link : links) {
    const bool is_a_server = std::any_of(links.begin(), links.end(),
                                         [&](const xray::ShareLink& other) { return ascii_iequals(other.host, link.sni); });
    if (!is_a_server) sites.push_back(link.sni);
  }
  if (auto host = host_of_url(manager.panel.get().url)) sites.push_back(*host);

  Redactor r = redaction_allowlist(manager.endpoints(), std::move(sites), {}, link_secrets(token, links));
  r.home = home_from_environment();
  return r;
}

}  // namespace velmora
