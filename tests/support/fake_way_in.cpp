/*
 * Stands up one fake server on loopback as the script asks: a refused or stalled port for Refuse
 * and Blackhole, a server that resets after the first bytes for Reset, and for Pass and TlsNoData
 * a front that peeks at each connection's first byte and relays it either to an HTTPS site or to a
 * new port of the VPN server. Pass and TlsNoData differ only in that port's behaviour, ok or
 * reject.
 */
#include "support/fake_way_in.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/ports.hpp"

namespace velmora::test {
namespace {

constexpr unsigned char kTlsHandshake = 0x16;

}  // namespace

FakeWayIn::FakeWayIn(WayInScript script, test::FakeVpnServer& vpn) {
  ignore_sigpipe();
  switch (script) {
    case WayInScript::Refuse:
      refusing_ = std::make_unique<RefusingPort>();
      port_ = refusing_->port();
      return;
    case WayInScript::Blackhole:
      stalled_ = std::make_unique<StalledListener>();
      port_ = stalled_->port();
      return;
    case WayInScript::Reset:
      // Resets on the first bytes, as a filter that lets the handshake through and stops the hello.
      front_ = std::make_unique<TcpServer>([](TcpConnection& connection) {
        connection.wait();
        // Linger on with a zero timeout turns the socket's close into a reset, and waiting first
        // puts that reset after the client's first bytes.
        linger hard{1, 0};
        ::setsockopt(connection.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      });
      port_ = front_->port();
      return;
    case WayInScript::Pass:
    case WayInScript::TlsNoData:
      site_ = std::make_unique<FakePanel>();
      tunnel_port_ = vpn.add_port(script == WayInScript::Pass ? test::Behaviour::ok() : test::Behaviour::reject());
      front_ = std::make_unique<TcpServer>([this](TcpConnection& connection) { serve(connection); });
      port_ = front_->port();
      return;
  }
}

FakeWayIn::~FakeWayIn() {
  if (front_) front_->stop();
}

void FakeWayIn::serve(TcpConnection& connection) {
  if (connection.wait() != TcpConnection::Wait::Readable) return;
  unsigned char first = 0;
  // Peeking leaves the byte queued, so the relay still forwards it to whichever upstream is
  // chosen.
  if (::recv(connection.fd(), &first, 1, MSG_PEEK) != 1) return;
  const int upstream = connect_loopback(first == kTlsHandshake ? site_->port() : tunnel_port_);
  if (upstream < 0) return;
  relay(connection.fd(), upstream);
  ::close(upstream);
}

}  // namespace velmora::test
