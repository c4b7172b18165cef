#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace velmora::runtime {
class Timers;
}

namespace velmora::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

// How one client talks: fixed when the client is built, shared by every request it sends.
struct HttpClientOptions {
  std::string user_agent;  // empty: no User-Agent header
  std::chrono::milliseconds connect_timeout{8000};
  std::chrono::milliseconds request_timeout{15000};  // from connect start to the end of the body
  // Explicit proxy "http://host:port": https requests tunnel through CONNECT, http requests use the
  // absolute form. Never the system proxy.
  std::optional<std::string> proxy;
  // Dial this address (an address literal, or a name to resolve) in place of the URL's host; TLS still
  // verifies the URL's host name. Through a proxy, the tunnel is asked for this address.
  std::optional<std::string> resolve_to;
  bool send_sni = true;  // false: no TLS server name is sent; the host name is still verified
  bool https_only = false;
  std::string ca_file;  // PEM bundle to trust; empty: the system store, loaded once and shared by every client
  std::size_t max_body = 16 * 1024 * 1024;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Overrides the client's body cap for this request (the panel reads at most 1 MiB).
  std::optional<std::size_t> max_body;
  // Overrides the client's whole-request limit for this request.
  std::optional<std::chrono::milliseconds> timeout;
  // For a body too large to hold: receives it piece by piece as it arrives, with the reply's status,
  // and HttpResponse::body stays empty. The body cap still applies. An error it returns ends the
  // request as a Protocol error with that text.
  std::function<Result<void, std::string>(unsigned status, std::string_view piece)> body_sink;
  // With body_sink: ends the request when nothing of the reply arrives for this long.
  std::optional<std::chrono::milliseconds> idle_timeout;
};

struct HttpResponse {
  unsigned status = 0;
  Headers headers;  // names in lower case
  std::string body;
  std::optional<std::string> header(std::string_view name) const;
};

enum class HttpErrorKind : std::uint8_t {
  InvalidUrl,    // unparsable, not https on an https-only client, or a header that cannot be sent
  Resolve,       // the host name could not be resolved
  Connect,       // TCP connect refused or unreachable
  Proxy,         // the proxy refused the CONNECT or answered garbage
  Tls,           // handshake or certificate verification failed
  Timeout,       // connect or whole-request deadline passed
  Protocol,      // malformed HTTP reply, or the connection dropped mid-reply
  BodyTooLarge,  // the announced or received body exceeds the cap
};

// The message of a Timeout that HttpRequest::idle_timeout caused.
inline constexpr std::string_view kIdleTimeoutMessage = "nothing arrived for too long";

// The kind's name, for logs and test output.
std::string_view to_string(HttpErrorKind kind);

// A failed request. `message` never contains the request address (it may carry a token).
struct HttpError {
  HttpErrorKind kind;
  std::string message;
  // The reply's status when the failure came after its head (a body too large, cut short, or still
  // arriving at the deadline), so a caller can still tell a refused request from a failed success;
  // 0 otherwise.
  unsigned status = 0;
};

class HttpClient {
 public:
  // Its deadlines run on real time.
  HttpClient(boost::asio::any_io_executor executor, HttpClientOptions options);
  // Its deadlines run on `clock`, which must outlive every request the client sends: a test moves it
  // by hand to run a limit out.
  HttpClient(boost::asio::any_io_executor executor, HttpClientOptions options, runtime::Timers& clock);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const HttpClientOptions& options() const;
  // Sends one request and reads the whole reply. Redirects are never followed: a 3xx is returned.
  // A request in flight keeps what it needs alive, so the client may be destroyed meanwhile. It
  // cannot be cancelled: its deadlines end it.
  boost::asio::awaitable<Result<HttpResponse, HttpError>> send(HttpRequest request) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace velmora::net
