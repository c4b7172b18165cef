/*
 * Keeps a paced download running through the client's HTTP proxy: a loopback TcpServer writes
 * chunks to its connection while a reader thread opens a CONNECT tunnel to it through the proxy
 * and counts what arrives. stop() sets stopping_ before tearing both ends down, so the reader can
 * tell a requested end from a broken stream.
 */
#include "e2e/real_client/proxied_download.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "support/ports.hpp"

namespace velmora::e2e {

using namespace std::chrono_literals;

ProxiedDownload::ProxiedDownload(std::uint16_t proxy_port, std::size_t bytes_per_tick)
    : chunk_(bytes_per_tick), source_([this](test::TcpConnection& connection) {
        // One chunk is built per connection and written again until stop, a failed write, or a
        // wait that ends any way but by elapsing.
        const std::string chunk(chunk_, 'd');
        while (!stopping_ && connection.write_all(chunk)) {
          if (connection.wait(20ms) != test::TcpConnection::Wait::Elapsed) break;
        }
      }) {
  test::ignore_sigpipe();
  // Started last, once source_ listens, because the request names source_.port().
  reader_ = std::thread([this, proxy_port] { read_through(proxy_port); });
}

ProxiedDownload::~ProxiedDownload() { stop(); }

void ProxiedDownload::read_through(std::uint16_t proxy_port) {
  const int fd = test::connect_loopback(proxy_port);
  if (fd < 0) {
    failed_ = true;
    return;
  }
  reader_fd_ = fd;
  const std::string target = "127.0.0.1:" + std::to_string(source_.port());
  const std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
  std::string head;
  char buffer[65536];
  bool ok = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  while (ok && head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0)
      ok = false;
    else
      head.append(buffer, static_cast<std::size_t>(n));
  }
  ok = ok && head.starts_with("HTTP/1.1 200");
  // Bytes read past the blank line are already stream data: with 100 bytes read and the head
  // ending at 35, 100 - 35 - 4 = 61 count.
  if (ok) received_ += head.size() - head.find("\r\n\r\n") - 4;
  while (ok) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received_ += static_cast<std::size_t>(n);
  }
  if (!ok || !stopping_) failed_ = true;
}

void ProxiedDownload::stop() {
  stopping_ = true;
  // A reader not yet connected sees the source close instead.
  if (const int fd = reader_fd_; fd >= 0) ::shutdown(fd, SHUT_RDWR);
  source_.stop();
  if (reader_.joinable()) reader_.join();
  // exchange(-1) closes the socket once, even when the destructor calls stop() a second time.
  if (const int fd = reader_fd_.exchange(-1); fd >= 0) ::close(fd);
}

}  // namespace velmora::e2e
