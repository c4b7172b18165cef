#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

namespace velmora::test {

// What one port of the fake VPN server does with each tunnel request.
struct Behaviour {
  enum class Kind {
    Ok,              // open the tunnel (answer 200) and carry it
    Refuse,          // the port is closed: connecting is refused
    Blackhole,       // accept, read, never answer
    Reject,          // answer 403 Forbidden
    Slow,            // wait `delay`, then as Ok
    NeedSplitHello,  // as Ok when the request is marked split-hello; otherwise close without a word
    NeedUser,        // as Ok when the request carries `user`; otherwise 403
    Status,          // as Ok, but the connectivity endpoint answers `status`
  };
  Kind kind = Kind::Ok;
  std::chrono::milliseconds delay{0};
  std::string user;
  unsigned status = 204;

  static Behaviour ok() { return {}; }
  static Behaviour refuse() { return {Kind::Refuse}; }
  static Behaviour blackhole() { return {Kind::Blackhole}; }
  static Behaviour reject() { return {Kind::Reject}; }
  static Behaviour slow(std::chrono::milliseconds delay) { return {Kind::Slow, delay}; }
  static Behaviour need_split_hello() { return {Kind::NeedSplitHello}; }
  static Behaviour need_user(std::string user) { return {Kind::NeedUser, {}, std::move(user)}; }
  static Behaviour answer_status(unsigned status) { return {Kind::Status, {}, {}, status}; }

  // The spellings tests and fixtures use: "ok", "refuse", "blackhole", "reject", "slow:<ms>",
  // "need-split-hello", "need-user:<id>", "status:<n>".
  static std::optional<Behaviour> parse(std::string_view spelling);
};

// One tunnel request as the server received it (the stand-in core's X-Standin-* headers).
struct Handshake {
  std::uint16_t port = 0;   // the fake server's port that received it
  std::string destination;  // "host:port" as requested
  std::string tag;          // the outbound's tag
  std::string protocol;     // "vless" or "hysteria"
  std::string security;     // "reality" or "tls"
  std::string transport;    // "tcp", "xhttp" or "hysteria"
  std::string user;         // VLESS id or Hysteria auth
  std::string sni;
  std::string flow;
  std::string obfs;  // "salamander" or "none"
  bool split_hello = false;
  bool accepted = false;  // answered 200
};

struct PortTraffic {
  std::uint64_t uplink = 0;           // payload from the tunnel's client, after the handshake
  std::uint64_t downlink = 0;         // payload to the tunnel's client
  unsigned connectivity_answers = 0;  // HTTP requests answered by the connectivity endpoint
};

// The VPN server the stand-in core tunnels to, on 127.0.0.1, run on a thread of its own.
//
// A tunnel request is the stand-in's handshake: "CONNECT <host:port> HTTP/1.1" with X-Standin-* headers
// naming the outbound. When accepted, the server answers "HTTP/1.1 200 Connection established" and then
//   - for a destination whose host is the connectivity host: serves the connectivity check itself over
//     plain HTTP or, when the first byte is a TLS handshake and a TLS identity is set, over HTTPS:
//     every request is answered 204 (or the port's `status`);
//   - for any other destination: maps the host to 127.0.0.1, keeps the port, and relays to it (a
//     destination that cannot be reached is answered "502 Bad Gateway" instead of 200).
// A chain's first hop therefore reaches the exit server when the exit is another port of this server.
//
// Every method may be called from any thread. Records are kept until `clear_records`.
class FakeVpnServer {
 public:
  FakeVpnServer();
  ~FakeVpnServer();
  FakeVpnServer(const FakeVpnServer&) = delete;
  FakeVpnServer& operator=(const FakeVpnServer&) = delete;

  // Starts listening on 127.0.0.1:`port` (0: a port reserved for this test process) and returns the
  // port. A Refuse port is bound but does not listen, so connects to it are refused and nothing else
  // takes it. Throws boost::system::system_error when the port is taken.
  std::uint16_t add_port(Behaviour behaviour, std::uint16_t port = 0);
  // Changes a port's behaviour for the tunnels that come next; switching to or from Refuse stops or
  // starts listening on it.
  void set_behaviour(std::uint16_t port, Behaviour behaviour);

  // The host name the connectivity check uses (the host of the check URL, also the observatory's ping
  // destination). Empty (the default): every destination is relayed.
  void set_connectivity_host(std::string host);
  // Certificate chain and key (PEM) for HTTPS on the connectivity endpoint; the client must trust them.
  void set_tls_identity(const std::string& certificate_chain_pem, const std::string& private_key_pem);

  // Handshakes in arrival order, all of them or those of one port.
  std::vector<Handshake> handshakes(std::optional<std::uint16_t> port = std::nullopt) const;
  PortTraffic traffic(std::uint16_t port) const;
  void clear_records();

  // Waits until at least `count` handshakes have arrived (on `port`, or on any); false when `limit` passes
  // first. The limit only keeps a broken test from hanging.
  bool wait_for_handshakes(std::size_t count, std::optional<std::uint16_t> port = std::nullopt,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  struct Port {
    Behaviour behaviour;
    std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor;  // bound for the server's life; listening unless refusing
    std::uint64_t listening = 0;  // counts each start and stop of listening: an accept loop ends when it moves
  };
  class Session;

  template <class F>
  auto on_io(F task);
  void start_listening(std::uint16_t port, Port& state);
  void stop_listening(Port& state);

  std::size_t count_handshakes(std::optional<std::uint16_t> port) const;
  void record_handshake(const Handshake& handshake);
  void add_traffic(std::uint16_t port, std::uint64_t uplink, std::uint64_t downlink, unsigned answers);

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  // Owned by the I/O thread.
  std::map<std::uint16_t, Port> ports_;
  std::string connectivity_host_;
  std::shared_ptr<boost::asio::ssl::context> tls_;

  mutable std::mutex records_mutex_;
  mutable std::condition_variable records_changed_;
  std::vector<Handshake> handshakes_;
  std::map<std::uint16_t, PortTraffic> traffic_;

  std::thread thread_;
};

}  // namespace velmora::test
