/*
 * Builds an updater once from checked settings, then fetches the manifest and the package through
 * a fresh HTTP client per call. build checks the update key, the running version and the manifest
 * address, and forces the given proxy and https onto the client options. check fetches the
 * manifest within its size and time limits and offers it only when its version is newer than the
 * running one. download follows redirects itself under one overall deadline, streams a successful
 * body into an IncomingPackage and passes it to verify_package. Request failures come back as text
 * starting with "manifest: " or "download: ".
 */
#include "update/updater.hpp"

#include <boost/asio/this_coro.hpp>

#include "util/text.hpp"
#include "net/http_url.hpp"
#include "update/manifest.hpp"

namespace velmora::update {
namespace asio = boost::asio;

namespace {

// Any 2xx status counts as success, both ends inclusive.
bool is_success(unsigned status) { return status >= 200 && status <= 299; }
// Only these five codes are followed as redirects; any other 3xx, such as 304, fails the success
// check as "download: HTTP 304".
bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Prints whole seconds when the span is exact and milliseconds otherwise: 30000 ms gives "30 s",
// while 1500 ms gives "1500 ms" because 1 * 1000 differs from 1500.
std::string seconds_text(std::chrono::milliseconds span) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(span).count();
  if (whole * 1000 == span.count()) return std::to_string(whole) + " s";
  return std::to_string(span.count()) + " ms";
}

// The failure of a request as the updater tells it; `what` is "manifest" or "download".
std::string request_failure(const char* what, const net::HttpError& error, const UpdateLimits& limits) {
  const std::string prefix = std::string(what) + ": ";
  const bool manifest = std::string_view(what) == "manifest";
  // An HTTP status outside 2xx takes precedence over the error kind, so a 404 reads "download:
  // HTTP 404"; a zero status skips this check.
  if (error.status != 0 && !is_success(error.status)) return prefix + "HTTP " + std::to_string(error.status);
  switch (error.kind) {
    // The reported size is the limit this request was given: manifest_bytes for the manifest,
    // package_bytes for the download.
    case net::HttpErrorKind::BodyTooLarge:
      return prefix + "larger than " + std::to_string(manifest ? limits.manifest_bytes : limits.package_bytes) +
             " bytes";
    case net::HttpErrorKind::Timeout:
      // The idle limit cut it: a server that trickles is told apart from one that is just slow.
      if (!manifest && error.message == net::kIdleTimeoutMessage)
        return prefix + "nothing arrived for " + seconds_text(limits.download_idle);
      return prefix + "timed out";
    // Every other kind passes the client's own message through after the prefix.
    default:
      return prefix + error.message;
  }
}

// Where a redirect leads: an absolute https address, or a path on the same host. Anything else is
// refused, so the package never comes over plain http.
Result<std::string, std::string> redirect_target(const net::HttpUrl& from, const std::optional<std::string>& location) {
  // A redirect whose Location header is absent or empty is an error, not a stop.
  if (!location || location->empty()) return fail(std::string("download: a redirect without a location"));
  std::string target = *location;
  // "//host/path" gets an https scheme and "/path" keeps the current host; anything else is parsed
  // as given, so a bare relative path or an http address is refused.
  if (target.starts_with("//"))
    target = "https:" + target;
  else if (target.starts_with("/"))
    target = "https://" + from.authority() + target;
  auto parsed = net::parse_http_url(target);
  if (!parsed || !parsed->https) return fail(std::string("download: redirected to an address that is not https"));
  return target;
}

}  // namespace

// Private, so only build can make an updater. The clock is kept as a pointer, so the caller's
// Timers must outlive every copy.
Updater::Updater(const UpdaterSettings& settings, minisign::PublicKey key, Version running,
                 net::HttpClientOptions client, runtime::Timers& clock)
    : manifest_url_(settings.manifest_url),
      key_(key),
      running_(std::move(running)),
      limits_(settings.limits),
      client_(std::move(client)),
      clock_(&clock) {}

Result<Updater, std::string> Updater::build(const UpdaterSettings& settings, net::HttpClientOptions client,
                                            std::string proxy, runtime::Timers& clock) {
  // Each step fails with its own message before the next runs. The key is base64 text that is
  // decoded first and only then parsed as a minisign key.
  if (settings.pubkey.empty()) return fail(std::string("this build has no update key"));
  auto key_text = decode_base64_text(settings.pubkey);
  if (!key_text) return "update key: " + key_text.error();
  auto key = minisign::read_public_key(*key_text);
  if (!key) return "update key: " + key.error();
  auto running = Version::parse(settings.running_version);
  if (!running) return "running version: " + running.error();
  auto endpoint = net::parse_http_url(settings.manifest_url);
  if (!endpoint || !endpoint->https) return fail(std::string("the update address is not https"));
  // These overwrite whatever the caller put in the options, so every request this updater makes
  // goes through the proxy and over https.
  client.proxy = std::move(proxy);
  client.https_only = true;
  return Updater(settings, *key, std::move(*running), std::move(client), clock);
}

asio::awaitable<Result<std::optional<AvailableUpdate>, std::string>> Updater::check() const {
  // Named first: g++ 12 may destroy a temporary twice in a full-expression that awaits.
  auto executor = co_await asio::this_coro::executor;
  net::HttpClient client(executor, client_, *clock_);
  net::HttpRequest request;
  request.url = manifest_url_;
  // There is no redirect handling here: a 3xx reply to the manifest request ends as "manifest:
  // HTTP 302" through the status check below.
  request.max_body = limits_.manifest_bytes;
  request.timeout = limits_.check_time;
  auto reply = co_await client.send(std::move(request));
  if (!reply) co_return request_failure("manifest", reply.error(), limits_);
  if (!is_success(reply->status)) co_return "manifest: HTTP " + std::to_string(reply->status);

  auto manifest = read_manifest(reply->body);
  if (!manifest) co_return "manifest: " + manifest.error();
  // An equal or older version yields an empty optional rather than an error: a manifest "0.2.9"
  // against a running "0.2.10" offers nothing.
  if (*Version::parse(manifest->version) <= running_) co_return std::optional<AvailableUpdate>();
  // The offer keeps the proxy that build set, so a later download goes the same way as the check.
  co_return std::optional(AvailableUpdate{std::move(manifest->version), std::move(manifest->notes),
                                          std::move(manifest->url), std::move(manifest->file_name),
                                          std::move(manifest->signature), *client_.proxy});
}

asio::awaitable<Result<VerifiedPackage, std::string>> Updater::download(const AvailableUpdate& offer) const {
  auto executor = co_await asio::this_coro::executor;
  net::HttpClient client(executor, client_, *clock_);
  // One budget for the whole download: a redirect's hop spends of it.
  const auto deadline = clock_->now() + limits_.download_time;
  std::string address = offer.package_url;
  // hops counts the redirects already followed. With redirects = 5, a redirect on the sixth
  // request (hops == 5) ends the download, so at most five are followed.
  for (int hops = 0;; ++hops) {
    auto url = net::parse_http_url(address);
    // Every address is parsed again, including the offer's own, so even the first request must be
    // https.
    if (!url || !url->https) co_return std::string("download: the package address is not https");
    // The remaining budget becomes this hop's timeout: with a 15-minute budget and 40 s spent on a
    // first hop, the next hop gets 14 min 20 s.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_->now());
    if (left.count() <= 0) co_return std::string("download: timed out");

    // A successful reply's body goes straight into the package; any other is dropped unread.
    auto package = std::make_shared<std::optional<IncomingPackage>>();
    net::HttpRequest request;
    request.url = address;
    request.max_body = limits_.package_bytes;
    request.timeout = left;
    request.idle_timeout = limits_.download_idle;
    // Called for each piece of body with the reply's status. Bodies of non-2xx replies, such as
    // redirect pages, are ignored. The in-memory file is opened lazily on the first successful
    // piece, and any error from opening or appending is returned to the client.
    request.body_sink = [package](unsigned status, std::string_view piece) -> Result<void, std::string> {
      if (!is_success(status)) return {};
      if (!*package) {
        auto opened = IncomingPackage::open();
        if (!opened) return opened.error();
        package->emplace(std::move(*opened));
      }
      return (*package)->append(piece);
    };
    auto reply = co_await client.send(std::move(request));
    if (!reply) co_return request_failure("download", reply.error(), limits_);
    // Redirects are tested before success, since a redirect's status is never 2xx.
    if (is_redirect(reply->status)) {
      if (hops == limits_.redirects) co_return std::string("download: too many redirects");
      auto next = redirect_target(*url, reply->header("location"));
      if (!next) co_return next.error();
      address = std::move(*next);
      continue;
    }
    if (!is_success(reply->status)) co_return "download: HTTP " + std::to_string(reply->status);
    // A 2xx reply with an empty body never reaches the sink, so an empty package is opened here
    // and its signature is still checked.
    if (!*package) {
      auto empty = IncomingPackage::open();
      if (!empty) co_return "download: " + empty.error();
      package->emplace(std::move(*empty));
    }
    // The offer's file_name is what the signed trusted comment has to name.
    co_return verify_package(std::move(**package), key_, offer.signature, offer.file_name);
  }
}

}  // namespace velmora::update
