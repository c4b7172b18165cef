#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/http_head.hpp"
#include "support/tcp_server.hpp"

namespace velmora::test {

// One request the proxy received: a CONNECT (target "host:port") or a plain request in absolute form.
struct ProxiedRequest {
  std::string method;
  std::string target;
  HeaderList headers;  // names in lower case
};

// An HTTP proxy stand-in on 127.0.0.1, like a local tunnel port: it opens CONNECT tunnels and
// forwards absolute-form requests, relaying bytes both ways. It only ever dials loopback addresses
// (and "localhost"); any other target gets a 502. Everything it receives is recorded.
class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  std::uint16_t port() const;
  std::string url() const;  // "http://127.0.0.1:<port>"

  // Answer every request with `status` and close, in place of relaying; 0 relays again.
  void refuse_with(unsigned status);
  // Answer every request with these bytes verbatim and close (garbage, or a 200 with stray bytes).
  void reply_raw(std::optional<std::string> bytes);
  // Read requests but never answer them.
  void stay_silent(bool silent);

  std::vector<ProxiedRequest> requests() const;
  std::vector<std::string> targets() const;
  std::size_t connections() const;

 private:
  void serve(TcpConnection& connection);

  mutable std::mutex mutex_;
  unsigned refuse_status_ = 0;
  std::optional<std::string> raw_reply_;
  bool silent_ = false;
  std::vector<ProxiedRequest> requests_;
  std::unique_ptr<TcpServer> server_;  // last: stopped first, while the rest still exists
};

}  // namespace velmora::test
