#include <algorithm>

#include "account/credential_storage.hpp"
#include "connection/core_manager.hpp"
#include "diagnostics/redaction/redactor.hpp"
#include "runtime/service.hpp"
#include "util/text.hpp"
#include "util/url.hpp"

namespace velmora {

// A server's address is never kept: a link's host is not put on the address list, nor on the site
// list when it is also the link's server name.
Result<Redactor> stored_redactor(const account::CredentialStorage& storage, const Endpoints& endpoints,
                                 std::string_view panel_url) {
  auto stored = storage.stored_secrets();
  if (!stored) {
    return AppError::credentials("the saved key and links cannot be read, so they could not be hidden (" +
                                 stored.error().text() + ")");
  }
  const std::vector<xray::ShareLink> links = xray::parse_share_links(stored->links);

  std::vector<std::string> sites;
  for (const auto& link : links) {
    const bool is_a_server = std::any_of(
        links.begin(), links.end(), [&](const xray::ShareLink& other) { return ascii_iequals(other.host, link.sni); });
    if (!is_a_server) sites.push_back(link.sni);
  }
  if (auto host = host_of_url(panel_url)) sites.push_back(*host);

  Redactor r = redaction_allowlist(endpoints, std::move(sites), {}, link_secrets(stored->token, links));
  r.home = home_from_environment();
  return r;
}

Result<Redactor> Redactor::make(const AppHandle& app, const CoreManager& manager) {
  return stored_redactor(*service<account::CredentialStorage>(app), manager.endpoints(), manager.panel.get().url);
}

}  // namespace velmora
