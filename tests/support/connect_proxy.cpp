/*
 * A loopback-only HTTP proxy for tests, built on a TcpServer that calls `serve` once per
 * connection. `serve` records each request head under `mutex_` and takes a snapshot of the
 * behaviour settings. Setters therefore affect only requests that arrive later. Precedence is
 * silence, then a raw reply, then a refusal status, then real proxying. A CONNECT request opens a
 * tunnel. An absolute-form request is forwarded in origin form. Upstream hosts that are not
 * loopback get 502.
 */
#include "support/connect_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>

#include "support/ports.hpp"
#include "util/write_all.hpp"

namespace velmora::test {
namespace {

// Opens a TCP connection to "host:port" when the host is a loopback address or "localhost";
// -1 otherwise or on failure.
int dial_loopback(std::string_view host_port) {
  const auto colon = host_port.rfind(':');
  if (colon == std::string_view::npos) return -1;
  std::string host(host_port.substr(0, colon));
  const auto port_text = host_port.substr(colon + 1);
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // Rejects trailing text, an empty port, 0 and anything above 65535. For example, "host:80x"
  // gives -1.
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port == 0 || port > 65535) return -1;
  // "[::1]:8443" splits at the last colon into "[::1]" and 8443, and the brackets are stripped
  // here.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "localhost") host = "127.0.0.1";

  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    if ((ntohl(v4->sin_addr.s_addr) >> 24) != 127) return -1;
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof *v4;
  } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    if (!IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return -1;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof *v6;
  } else {
    return -1;
  }
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string status_reply(unsigned status) {
  // A zero-length body with `Connection: close` gives the client a complete reply, for example
  // "HTTP/1.1 502 …", before the socket closes.
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) +
         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

}  // namespace

ConnectProxy::ConnectProxy()
    : server_(std::make_unique<TcpServer>([this](TcpConnection& connection) { serve(connection); })) {}

// The handler captures `this`, so the server is stopped here, before the members it uses are
// destroyed.
ConnectProxy::~ConnectProxy() { server_->stop(); }

std::uint16_t ConnectProxy::port() const { return server_->port(); }

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

void ConnectProxy::refuse_with(unsigned status) {
  std::lock_guard lock(mutex_);
  refuse_status_ = status;
}

void ConnectProxy::reply_raw(std::optional<std::string> bytes) {
  std::lock_guard lock(mutex_);
  raw_reply_ = std::move(bytes);
}

void ConnectProxy::stay_silent(bool silent) {
  std::lock_guard lock(mutex_);
  silent_ = silent;
}

std::vector<ProxiedRequest> ConnectProxy::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> ConnectProxy::targets() const {
  std::vector<std::string> out;
  for (const auto& request : requests()) out.push_back(request.target);
  return out;
}

std::size_t ConnectProxy::connections() const { return server_->connections(); }

void ConnectProxy::serve(TcpConnection& connection) {
  auto head = read_request_head([&](char* buffer, std::size_t size) { return connection.read_some(buffer, size); });
  if (!head) return;
  unsigned refuse = 0;
  std::optional<std::string> raw;
  bool silent = false;
  {
    std::lock_guard lock(mutex_);
    // Every request is recorded, including those that are refused or left unanswered, so tests can
    // inspect every attempt.
    requests_.push_back({head->method, head->target, head->headers});
    refuse = refuse_status_;
    raw = raw_reply_;
    silent = silent_;
  }
  // In silent mode no reply is written at all.
  if (silent) {
    connection.drain();
    return;
  }
  if (raw) {
    connection.write_all(*raw);
    return;
  }
  if (refuse != 0) {
    connection.write_all(status_reply(refuse));
    return;
  }

  if (head->method == "CONNECT") {
    const int upstream = dial_loopback(head->target);
    if (upstream < 0) {
      connection.write_all(status_reply(502));
      return;
    }
    // Bytes already read past the head, such as data sent eagerly after CONNECT, must reach
    // upstream before relaying starts.
    if (connection.write_all("HTTP/1.1 200 Connection established\r\n\r\n") &&
        (head->rest.empty() || send_all(upstream, head->rest))) {
      relay(connection.fd(), upstream);
    }
    ::close(upstream);
    return;
  }

  // Absolute form "http://host:port/path": dial the host and pass the request on in origin form.
  constexpr std::string_view scheme = "http://";
  if (head->target.rfind(scheme, 0) != 0) {
    connection.write_all(status_reply(400));
    return;
  }
  const auto authority_end = head->target.find('/', scheme.size());
  std::string authority = head->target.substr(scheme.size(), authority_end - scheme.size());
  // A bare host or a bracketed IPv6 host like "[::1]" gets the default port 80.
  if (authority.find(':') == std::string::npos || authority.back() == ']') authority += ":80";
  const std::string path = authority_end == std::string::npos ? "/" : head->target.substr(authority_end);
  const int upstream = dial_loopback(authority);
  if (upstream < 0) {
    connection.write_all(status_reply(502));
    return;
  }
  const auto first_line_end = head->raw.find("\r\n");
  // Only the request line is rewritten, to origin form and HTTP/1.1. The original headers and
  // blank line follow unchanged.
  const std::string forwarded = head->method + " " + path + " HTTP/1.1" + head->raw.substr(first_line_end);
  if (send_all(upstream, forwarded) && (head->rest.empty() || send_all(upstream, head->rest))) {
    relay(connection.fd(), upstream);
  }
  ::close(upstream);
}

}  // namespace velmora::test
