#pragma once
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "net/http_client.hpp"
#include "runtime/timers.hpp"
#include "update/installer.hpp"
#include "update/pending_update.hpp"
#include "update/verified_package.hpp"
#include "update/version.hpp"
#include "util/minisign.hpp"
#include "util/result.hpp"

namespace velmora::update {

// How far the updater's requests may go. The defaults are the product's; tests shrink them.
struct UpdateLimits {
  std::size_t manifest_bytes = 64 * 1024;
  std::size_t package_bytes = std::size_t{256} * 1024 * 1024;
  std::chrono::milliseconds check_time{30000};
  // The whole download, redirects included.
  std::chrono::milliseconds download_time{std::chrono::minutes(15)};
  // A download that receives nothing for this long ends.
  std::chrono::milliseconds download_idle{30000};
  int redirects = 5;
};

// The updater's registered settings: its one endpoint and key (build settings), the running
// version, the limits, and how the installer is found and handed over to.
struct UpdaterSettings {
  std::string manifest_url;
  std::string pubkey;  // base64 of the minisign public-key text
  std::string running_version;
  UpdateLimits limits;
  InstallerSetup installer;
};

// One updater, built for one check or one download with the local proxy every request goes
// through. TLS is always verified; only the download follows redirects, and only to https.
class Updater {
 public:
  // `client` is how the client's own requests are made (trusted certificates, User-Agent); the
  // proxy, the https-only rule and the limits are set here. The limits run on `clock`, which
  // outlives the updater.
  static Result<Updater, std::string> build(const UpdaterSettings& settings, net::HttpClientOptions client,
                                            std::string proxy, runtime::Timers& clock);

  // The manifest's offer when it names a newer version than the running one; none otherwise.
  boost::asio::awaitable<Result<std::optional<AvailableUpdate>, std::string>> check() const;

  // The offer's package, streamed into a sealed in-memory file within the limits and verified
  // before it is returned.
  boost::asio::awaitable<Result<VerifiedPackage, std::string>> download(const AvailableUpdate& offer) const;

 private:
  Updater(const UpdaterSettings& settings, minisign::PublicKey key, Version running, net::HttpClientOptions client,
          runtime::Timers& clock);

  std::string manifest_url_;
  minisign::PublicKey key_;
  Version running_;
  UpdateLimits limits_;
  net::HttpClientOptions client_;
  runtime::Timers* clock_;
};

}  // namespace velmora::update
