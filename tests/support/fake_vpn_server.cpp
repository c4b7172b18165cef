/*
 * Runs a fake VPN entry on loopback ports, driven by one io_context on one thread. Each port has
 * an acceptor and a Behaviour, and each accepted connection is a coroutine that reads a CONNECT
 * head with X-Standin-* headers and applies the port's behaviour. It then either answers the
 * connectivity check itself or dials the destination port on loopback and relays bytes both ways.
 * Port state, the connectivity host and the TLS context are touched only on the io thread, which
 * callers reach through on_io. Handshakes and per-port traffic are kept under a separate mutex
 * with a condition variable, so tests can wait on them.
 */
#include "fake_vpn_server.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <charconv>
#include <future>
#include <stdexcept>

#include "support/http_head.hpp"
#include "support/ports.hpp"

namespace velmora::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
// Makes each awaited operation return its error code in a tuple instead of throwing.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Accepts only a full run of decimal digits: "80" gives 80, while "", "8a" or "-1" give nothing.
std::optional<unsigned> number(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The request line "CONNECT <dest> HTTP/1.1" and the X-Standin-* headers; empty when it is not a tunnel
// request.
std::optional<Handshake> parse_handshake(std::string_view head, std::uint16_t port) {
  auto end = head.find("\r\n");
  std::string_view line = head.substr(0, end);
  if (!line.starts_with("CONNECT ") || !line.ends_with(" HTTP/1.1")) return std::nullopt;
  Handshake handshake;
  handshake.port = port;
  handshake.destination = std::string(line.substr(8, line.size() - 8 - 9));
  std::string_view rest = head.substr(end + 2);
  while (!rest.empty()) {
    auto line_end = rest.find("\r\n");
    std::string_view header = rest.substr(0, line_end);
    rest = line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end + 2);
    auto colon = header.find(':');
    if (colon == std::string_view::npos) continue;
    // Header names match case-insensitively and values are trimmed. Lines without a colon,
    // including the blank line that ends the head, are skipped, and a repeated header keeps its
    // last value.
    std::string name = lower(trim(header.substr(0, colon)));
    std::string value(trim(header.substr(colon + 1)));
    if (name == "x-standin-tag") handshake.tag = value;
    if (name == "x-standin-protocol") handshake.protocol = value;
    if (name == "x-standin-security") handshake.security = value;
    if (name == "x-standin-transport") handshake.transport = value;
    if (name == "x-standin-user") handshake.user = value;
    if (name == "x-standin-sni") handshake.sni = value;
    if (name == "x-standin-flow") handshake.flow = value;
    if (name == "x-standin-obfs") handshake.obfs = value;
    // split_hello is set only by the exact value "1".
    if (name == "x-standin-split-hello") handshake.split_hello = value == "1";
  }
  return handshake;
}

// "host:port" or "[v6]:port" → (host, port).
std::optional<std::pair<std::string, std::uint16_t>> split_destination(std::string_view text) {
  // Splits at the last colon so IPv6 hosts keep their inner colons: "[::1]:8443" gives ("::1",
  // 8443). Port 0, ports above 65535 and an empty host are rejected.
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = number(text.substr(colon + 1));
  std::string_view host = text.substr(0, colon);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  if (!port || *port == 0 || *port > 65535 || host.empty()) return std::nullopt;
  return std::pair{std::string(host), static_cast<std::uint16_t>(*port)};
}

std::string status_answer(unsigned status) {
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) + "\r\n";
  // A 204 carries no body and so no length.
  if (status != 204 && status != 304) answer += "Content-Length: 0\r\n";
  return answer + "\r\n";
}

}  // namespace

std::optional<Behaviour> Behaviour::parse(std::string_view spelling) {
  auto colon = spelling.find(':');
  std::string_view word = spelling.substr(0, colon);
  std::string_view argument = colon == std::string_view::npos ? std::string_view() : spelling.substr(colon + 1);
  bool has_argument = colon != std::string_view::npos;
  // Words without an argument are rejected when written with a colon, so "ok:" gives nothing, just
  // like unknown words or bad arguments.
  if (word == "ok" && !has_argument) return ok();
  if (word == "refuse" && !has_argument) return refuse();
  if (word == "blackhole" && !has_argument) return blackhole();
  if (word == "reject" && !has_argument) return reject();
  if (word == "need-split-hello" && !has_argument) return need_split_hello();
  if (word == "need-user" && !argument.empty()) return need_user(std::string(argument));
  if (word == "slow") {
    // "slow:250" gives a 250 ms delay, while "slow" alone or "slow:x" falls through and gives
    // nothing.
    if (auto ms = number(argument)) return slow(std::chrono::milliseconds(*ms));
  }
  if (word == "status") {
    // Only statuses from 100 to 999 are accepted, so "status:503" answers 503 and "status:99"
    // gives nothing.
    if (auto status = number(argument); status && *status >= 100 && *status <= 999) return answer_status(*status);
  }
  return std::nullopt;
}

// The coroutines that serve one accepted connection.
class FakeVpnServer::Session {
 public:
  // Accepts until the port stops listening: then its listening count has moved on.
  static asio::awaitable<void> accept_loop(FakeVpnServer& server, std::uint16_t port,
                                           std::shared_ptr<tcp::acceptor> acceptor, std::uint64_t listening) {
    // Each listening period spawns its own loop tagged with the period's count. Once
    // stop_listening bumps the count or the acceptor closes, an accept that finishes late ends
    // this loop instead of being served, so only the newest loop keeps accepting.
    for (;;) {
      auto [ec, socket] = co_await acceptor->async_accept(use_tuple);
      auto found = server.ports_.find(port);
      if (!acceptor->is_open() || found == server.ports_.end() || found->second.listening != listening) co_return;
      // Accept errors are skipped while the loop is still current.
      if (ec) continue;
      asio::co_spawn(server.io_, serve(server, port, std::move(socket)), asio::detached);
    }
  }

 private:
  static asio::awaitable<void> serve(FakeVpnServer& server, std::uint16_t port, tcp::socket socket) {
    std::string buffer;
    // The head may take at most 16384 bytes; a longer one ends the connection with no answer.
    // Bytes read past the head stay in buffer and are passed on later.
    auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer, 16384), "\r\n\r\n", use_tuple);
    if (ec) co_return;
    auto handshake = parse_handshake(std::string_view(buffer).substr(0, n), port);
    buffer.erase(0, n);
    // Anything that is not a CONNECT with HTTP/1.1 gets a 400 and is not recorded.
    if (!handshake) {
      co_await write(socket, status_answer(400));
      co_return;
    }
    auto found = server.ports_.find(port);
    if (found == server.ports_.end()) co_return;
    // The behaviour is copied once the head arrives, so a change made later does not affect this
    // connection.
    Behaviour behaviour = found->second.behaviour;

    // Blackhole, Reject and a wrong user are recorded without being marked accepted and end here.
    // NeedSplitHello without the flag closes with no answer, and Slow only pauses before carrying
    // on as ok does.
    switch (behaviour.kind) {
      case Behaviour::Kind::Blackhole:
        server.record_handshake(*handshake);
        co_return co_await drain(socket);
      case Behaviour::Kind::Reject:
        server.record_handshake(*handshake);
        co_await write(socket, status_answer(403));
        co_return;
      case Behaviour::Kind::NeedUser:
        if (handshake->user != behaviour.user) {
          server.record_handshake(*handshake);
          co_await write(socket, status_answer(403));
          co_return;
        }
        break;
      case Behaviour::Kind::NeedSplitHello:
        // Records the handshake and closes without any answer.
        if (!handshake->split_hello) co_return server.record_handshake(*handshake);
        break;
      case Behaviour::Kind::Slow: {
        asio::steady_timer pause(socket.get_executor(), behaviour.delay);
        // The timer's error is ignored, so a cancelled pause simply goes on.
        co_await pause.async_wait(use_tuple);
        break;
      }
      default:
        break;
    }

    auto destination = split_destination(handshake->destination);
    if (!destination) {
      server.record_handshake(*handshake);
      co_await write(socket, status_answer(400));
      co_return;
    }
    // The connectivity host is answered here instead of being dialled, compared
    // case-insensitively; an empty host turns this off. A Status behaviour changes only this
    // answer, which is 204 otherwise.
    if (!server.connectivity_host_.empty() && lower(destination->first) == lower(server.connectivity_host_)) {
      handshake->accepted = true;
      server.record_handshake(*handshake);
      if (!co_await write(socket, "HTTP/1.1 200 Connection established\r\n\r\n")) co_return;
      unsigned status = behaviour.kind == Behaviour::Kind::Status ? behaviour.status : 204;
      co_return co_await connectivity(server, port, std::move(socket), std::move(buffer), status);
    }

    tcp::socket remote(socket.get_executor());
    auto [connect_ec] =
        co_await remote.async_connect({asio::ip::address_v4::loopback(), destination->second}, use_tuple);
    handshake->accepted = !connect_ec;
    server.record_handshake(*handshake);
    if (connect_ec) {
      co_await write(socket, status_answer(502));
      co_return;
    }
    if (!co_await write(socket, "HTTP/1.1 200 Connection established\r\n\r\n")) co_return;
    // Bytes the client sent right after the CONNECT head reach the remote before anything else.
    co_await relay(server, port, socket, remote, std::move(buffer));
  }

  template <class Stream>
  static asio::awaitable<bool> write(Stream& stream, std::string bytes) {
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(bytes), use_tuple);
    co_return !ec;
  }

  static asio::awaitable<void> drain(tcp::socket& socket) {
    std::array<char, 4096> sink;
    while (true) {
      // Reads and discards until an error or end of stream, holding the connection open without
      // answering.
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), use_tuple);
      if (ec) co_return;
    }
  }

  // The connectivity check: HTTPS when the client starts a TLS handshake, else plain HTTP.
  static asio::awaitable<void> connectivity(FakeVpnServer& server, std::uint16_t port, tcp::socket socket,
                                            std::string buffer, unsigned status) {
    char first = 0;
    if (buffer.empty()) {
      // Peeks so the first byte stays in the socket for the TLS handshake to read.
      auto [ec, n] = co_await socket.async_receive(asio::buffer(&first, 1), tcp::socket::message_peek, use_tuple);
      if (ec || n == 0) co_return;
    } else {
      first = buffer.front();
    }
    // 0x16 is the TLS handshake record type; any other first byte is served as plain HTTP.
    if (first != 0x16) co_return co_await answer_requests(server, port, socket, std::move(buffer), status);
    // The stand-in sends nothing before the tunnel's 200, so a TLS client's bytes are all still unread.
    if (!server.tls_ || !buffer.empty()) co_return;
    asio::ssl::stream<tcp::socket&> tls(socket, *server.tls_);
    auto [ec] = co_await tls.async_handshake(asio::ssl::stream_base::server, use_tuple);
    if (ec) co_return;
    co_await answer_requests(server, port, tls, {}, status);
  }

  template <class Stream>
  static asio::awaitable<void> answer_requests(FakeVpnServer& server, std::uint16_t port, Stream& stream,
                                               std::string buffer, unsigned status) {
    while (true) {
      auto [ec, n] =
          co_await asio::async_read_until(stream, asio::dynamic_buffer(buffer, 65536), "\r\n\r\n", use_tuple);
      if (ec) co_return;
      // The close request is matched as the exact line "connection: close" in any letter case.
      // Every request gets the same answer, with no body.
      bool close = lower(std::string_view(buffer).substr(0, n)).find("\r\nconnection: close\r\n") != std::string::npos;
      buffer.erase(0, n);
      std::string answer = status_answer(status);
      // Counts the head as uplink, the answer as downlink and one connectivity answer.
      server.add_traffic(port, n, answer.size(), 1);
      if (!co_await write(stream, std::move(answer)) || close) co_return;
    }
  }

  static asio::awaitable<void> copy(FakeVpnServer& server, std::uint16_t port, tcp::socket& from, tcp::socket& to,
                                    bool upward) {
    std::array<char, 16384> chunk;
    while (true) {
      auto [ec, n] = co_await from.async_read_some(asio::buffer(chunk), use_tuple);
      // End of stream from the client half-closes the remote, so it sees the client finish while
      // its replies can still flow back.
      if (ec == asio::error::eof && upward) {
        error_code ignored;
        to.shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
      }
      if (!ec) server.add_traffic(port, upward ? n : 0, upward ? 0 : n, 0);
      // Any other error, including end of stream from the remote, or a failed write closes both
      // sockets, which also ends the copy running the other way.
      if (ec || !co_await write(to, std::string(chunk.data(), n))) {
        error_code ignored;
        from.close(ignored);
        to.close(ignored);
        co_return;
      }
    }
  }

  static asio::awaitable<void> relay(FakeVpnServer& server, std::uint16_t port, tcp::socket& client,
                                     tcp::socket& remote, std::string first) {
    using namespace asio::experimental::awaitable_operators;
    if (!first.empty()) {
      server.add_traffic(port, first.size(), 0, 0);
      if (!co_await write(remote, std::move(first))) co_return;
    }
    // Runs both directions at once and finishes when both have ended.
    co_await (copy(server, port, client, remote, true) && copy(server, port, remote, client, false));
  }
};

template <class F>
auto FakeVpnServer::on_io(F task) {
  // Runs the task on the io thread and blocks the caller until it finishes, returning its result
  // or rethrowing what it threw. The local task may be captured by reference because the caller
  // waits. It must not be called from the io thread itself, where it would wait forever.
  std::packaged_task<std::invoke_result_t<F&>()> packaged(std::move(task));
  auto result = packaged.get_future();
  asio::post(io_, [&packaged] { packaged(); });
  return result.get();
}

// The work guard keeps run() from returning while nothing is pending.
FakeVpnServer::FakeVpnServer() : work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}

FakeVpnServer::~FakeVpnServer() {
  // Closes every acceptor on the io thread before the work guard is dropped and the loop is
  // stopped and joined.
  on_io([this] {
    for (auto& [port, state] : ports_) {
      error_code ignored;
      state.acceptor->close(ignored);
    }
  });
  work_.reset();
  io_.stop();
  thread_.join();
}

void FakeVpnServer::start_listening(std::uint16_t port, Port& state) {
  state.acceptor->set_option(tcp::acceptor::reuse_address(true));
  state.acceptor->listen();
  // The pre-incremented count tags the new accept loop as the current one.
  asio::co_spawn(io_, Session::accept_loop(*this, port, state.acceptor, ++state.listening), asio::detached);
}

// Ends listening but keeps the port: a TCP socket bound to an explicit port stays bound through a
// disconnect (connect with AF_UNSPEC). Address reuse is off while the port refuses, so no other socket
// can bind it; it is on again before listening, since connections of the last listening period may
// still hold the port in TIME_WAIT.
void FakeVpnServer::stop_listening(Port& state) {
  // Bumping the count first lets the cancelled accept loop see that it is stale and end.
  ++state.listening;
  state.acceptor->cancel();
  sockaddr unspecified{};
  unspecified.sa_family = AF_UNSPEC;
  if (::connect(state.acceptor->native_handle(), &unspecified, sizeof unspecified) != 0)
    throw std::runtime_error("fake VPN server: cannot stop listening");
  state.acceptor->set_option(tcp::acceptor::reuse_address(false));
}

std::uint16_t FakeVpnServer::add_port(Behaviour behaviour, std::uint16_t port) {
  // Port 0 takes a port from reserve_port. A Refuse port is bound but never listens, so
  // connections to it are refused.
  if (port == 0) port = test::reserve_port();
  return on_io([&] {
    Port state{behaviour, std::make_shared<tcp::acceptor>(io_)};
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    state.acceptor->open(endpoint.protocol());
    state.acceptor->bind(endpoint);
    // The reference stays valid because std::map never moves its elements when others are added.
    Port& added = ports_[port] = std::move(state);
    if (behaviour.kind != Behaviour::Kind::Refuse) start_listening(port, added);
    return port;
  });
}

void FakeVpnServer::set_behaviour(std::uint16_t port, Behaviour behaviour) {
  on_io([&] {
    Port& state = ports_.at(port);
    // Only a change into or out of Refuse touches the socket; other changes take effect when the
    // next connection copies the behaviour.
    const bool was_refusing = state.behaviour.kind == Behaviour::Kind::Refuse;
    const bool refusing = behaviour.kind == Behaviour::Kind::Refuse;
    state.behaviour = behaviour;
    if (refusing && !was_refusing) stop_listening(state);
    if (!refusing && was_refusing) start_listening(port, state);
  });
}

void FakeVpnServer::set_connectivity_host(std::string host) {
  on_io([&] { connectivity_host_ = std::move(host); });
}

void FakeVpnServer::set_tls_identity(const std::string& certificate_chain_pem, const std::string& private_key_pem) {
  // The context is built on the caller's thread, where a bad certificate or key throws, and is
  // only handed over on the io thread.
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  context->use_certificate_chain(asio::buffer(certificate_chain_pem));
  context->use_private_key(asio::buffer(private_key_pem), asio::ssl::context::pem);
  on_io([&] { tls_ = context; });
}

std::vector<Handshake> FakeVpnServer::handshakes(std::optional<std::uint16_t> port) const {
  std::lock_guard lock(records_mutex_);
  std::vector<Handshake> out;
  std::copy_if(handshakes_.begin(), handshakes_.end(), std::back_inserter(out),
               [&](const Handshake& h) { return !port || h.port == *port; });
  return out;
}

PortTraffic FakeVpnServer::traffic(std::uint16_t port) const {
  std::lock_guard lock(records_mutex_);
  auto found = traffic_.find(port);
  return found == traffic_.end() ? PortTraffic{} : found->second;
}

void FakeVpnServer::clear_records() {
  std::lock_guard lock(records_mutex_);
  handshakes_.clear();
  traffic_.clear();
}

std::size_t FakeVpnServer::count_handshakes(std::optional<std::uint16_t> port) const {
  // Reads handshakes_ without locking and is called only from the wait predicate, where
  // records_mutex_ is already held.
  return static_cast<std::size_t>(std::count_if(handshakes_.begin(), handshakes_.end(),
                                                [&](const Handshake& h) { return !port || h.port == *port; }));
}

bool FakeVpnServer::wait_for_handshakes(std::size_t count, std::optional<std::uint16_t> port,
                                        std::chrono::milliseconds limit) const {
  std::unique_lock lock(records_mutex_);
  return records_changed_.wait_for(lock, limit, [&] { return count_handshakes(port) >= count; });
}

void FakeVpnServer::record_handshake(const Handshake& handshake) {
  {
    std::lock_guard lock(records_mutex_);
    handshakes_.push_back(handshake);
  }
  // Notifies after releasing the lock, so woken waiters can take it at once.
  records_changed_.notify_all();
}

void FakeVpnServer::add_traffic(std::uint16_t port, std::uint64_t uplink, std::uint64_t downlink, unsigned answers) {
  {
    std::lock_guard lock(records_mutex_);
    // The first use of a port creates a zeroed entry.
    PortTraffic& traffic = traffic_[port];
    traffic.uplink += uplink;
    traffic.downlink += downlink;
    traffic.connectivity_answers += answers;
  }
  records_changed_.notify_all();
}

}  // namespace velmora::test
