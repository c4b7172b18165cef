/*
 * Builds the report filter from the test account's share links: their SNI names and hosts are
 * allowed through, while the token, secrets taken from the links and the encoded access key are
 * hidden. The redactor's home folder also becomes the filter's own home replacement.
 */
#include "diagnostics/nettest/report_redaction.hpp"

#include "account/access_key.hpp"

#include "diagnostics/nettest/test_bundle.hpp"
#include "diagnostics/redaction/redactor.hpp"

namespace velmora::nettest {

ReportFilter network_report_filter(const Endpoints& endpoints, std::string_view token,
                                   const std::vector<std::string>& links) {
  const std::vector<xray::ShareLink> servers = xray::parse_share_links(links);
  std::vector<std::string> sites;
  std::vector<std::string> addresses;
  for (const xray::ShareLink& server : servers) {
    sites.push_back(server.sni);
    addresses.push_back(server.host);
  }
  std::vector<std::string> secrets = link_secrets(std::string(token), servers);
  // The whole encoded key is hidden as well as the token it is built from.
  secrets.push_back(account::encode_access_key(token, links));
  Redactor redactor = redaction_allowlist(endpoints, std::move(sites), std::move(addresses), std::move(secrets));
  redactor.home = home_from_environment();
  std::optional<std::string> home = redactor.home;
  // home is copied out before the redactor moves into the lambda, which then owns it.
  return ReportFilter(std::move(home),
                      [redactor = std::move(redactor)](std::string_view text) { return redactor.redact(text); });
}

}  // namespace velmora::nettest
