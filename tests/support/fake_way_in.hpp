#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "support/fake_panel.hpp"
#include "support/fake_vpn_server.hpp"
#include "support/ports.hpp"
#include "support/tcp_server.hpp"

namespace velmora::test {

// What one way in's server does, as the network test sees it from this computer.
enum class WayInScript {
  Pass,       // HTTPS answers on its port and tunnels carry data
  Refuse,     // nothing listens: connects are refused
  Blackhole,  // connects never complete
  Reset,      // every connection is reset once the client sends its first bytes
  TlsNoData,  // HTTPS answers, but tunnels are refused
};

// One server of the test account on 127.0.0.1: a direct HTTPS request (a TLS hello first) is answered
// by an HTTPS site of the test CA (404 to every path); anything else is the stand-in core's tunnel
// handshake and goes to a port of `vpn` (an open one for Pass, a refusing one for TlsNoData).
class FakeWayIn {
 public:
  FakeWayIn(WayInScript script, test::FakeVpnServer& vpn);
  ~FakeWayIn();
  FakeWayIn(const FakeWayIn&) = delete;
  FakeWayIn& operator=(const FakeWayIn&) = delete;

  std::uint16_t port() const { return port_; }
  // Direct HTTPS requests that reached the site.
  std::size_t https_requests() const { return site_ ? site_->requests().size() : 0; }

 private:
  void serve(TcpConnection& connection);

  std::unique_ptr<FakePanel> site_;
  std::uint16_t tunnel_port_ = 0;
  std::unique_ptr<TcpServer> front_;
  std::unique_ptr<RefusingPort> refusing_;
  std::unique_ptr<StalledListener> stalled_;
  std::uint16_t port_ = 0;
};

}  // namespace velmora::test
