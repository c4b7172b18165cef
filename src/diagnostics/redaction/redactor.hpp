#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/endpoints.hpp"
#include "util/result.hpp"
#include "xray/share_link.hpp"

namespace velmora {

class AppHandle;
class CoreManager;
namespace account {
class CredentialStorage;
}

// Hides, in text handed out for support, the home folder, keys and link passwords, UUIDs, IP addresses
// and site names; keeps the sites and addresses on its lists. Built from the stored data right before
// it is used and dropped afterwards; immutable, so any thread may use it.
struct Redactor {
  std::vector<std::string> allowed_sites;      // lower case; compared with the ASCII-lower-cased match
  std::vector<std::string> allowed_addresses;  // IPv4 texts, compared byte for byte
  std::vector<std::string> secrets;            // each replaced by "[key]", in this order; 8 bytes or more
  std::optional<std::string> home;             // replaced by "~"

  // From the saved links, the stored token, the panel address of `manager` and the environment (see
  // `stored_redactor`).
  static Result<Redactor> make(const AppHandle& app, const CoreManager& manager);

  std::string redact(std::string_view text) const;
};

// The Redactor of the stored token and links, the panel address and the home folder. Links that do
// not parse and a panel address without a host count as absent; stored values that cannot be read
// are an error, for without them the text would show them (signed out, there is nothing to hide).
Result<Redactor> stored_redactor(const account::CredentialStorage& storage, const Endpoints& endpoints,
                                 std::string_view panel_url);

// The stored key, then for each Hysteria link its authentication text and obfuscation password, and
// for each VLESS link a user id that is not a UUID (a UUID is caught by the UUID pass).
std::vector<std::string> link_secrets(const std::optional<std::string>& key, const std::vector<xray::ShareLink>& links);

// The Redactor of the collected lists (without home): site names lower-cased, then the client's own
// sites of `endpoints` and its data-folder name; the addresses followed by the loopback, the
// unspecified address and the public resolvers of `endpoints`; the secrets of at least 8 bytes.
Redactor redaction_allowlist(const Endpoints& endpoints, std::vector<std::string> sites,
                             std::vector<std::string> addresses, std::vector<std::string> secrets);

// The home folder as the environment names it (USERPROFILE, else HOME), when it is Unicode text of at
// least 4 bytes.
std::optional<std::string> home_from_environment();

}  // namespace velmora
