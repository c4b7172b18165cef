#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::test {

// A blocking TCP connection to 127.0.0.1. Reads and writes give up after a few seconds, which only keeps a
// broken test from hanging.
class LoopbackClient {
 public:
  explicit LoopbackClient(std::uint16_t port);
  ~LoopbackClient();
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  bool send(std::string_view bytes);
  // Reads until `delimiter` has arrived (returned with it); what came after stays buffered.
  std::optional<std::string> receive_until(std::string_view delimiter);
  std::optional<std::string> receive_exactly(std::size_t size);
  // Reads until the far side closes.
  std::string receive_all();
  // True when the far side has closed (or reset) the connection.
  bool closed_by_peer();
  // True when nothing has arrived and the connection is still open, without waiting.
  bool silent();

  // SOCKS5 without authentication, CONNECT to a domain name; the reply code (0 = succeeded).
  std::optional<unsigned> socks5_connect(const std::string& host, std::uint16_t port);
  // HTTP CONNECT; the status line of the answer.
  std::optional<std::string> http_connect(const std::string& host_port);

 private:
  bool fill();

  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

// Whether a socket of this process, binding the way the core binds (address reuse on), can listen on
// 127.0.0.1:`port` now; it is closed again at once.
bool can_listen_on(std::uint16_t port);

// HTTPS GET of `path` over an already connected socket (a tunnel), verifying the server's certificate for
// `host` against `ca_pem`. The status code, or empty when TLS or HTTP failed.
std::optional<unsigned> https_get_status(int fd, const std::string& host, const std::string& path,
                                         const std::string& ca_pem);

}  // namespace velmora::test
