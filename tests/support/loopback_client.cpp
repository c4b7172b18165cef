/*
 * Wraps a blocking loopback socket with a receive buffer. fill appends whatever one recv returns,
 * and the receive methods and closed_by_peer take from that buffer, leaving surplus bytes for the
 * next call. The SOCKS5 and HTTP CONNECT handshakes are built on send and those receives. The free
 * functions probe whether a port can be listened on and run one verified HTTPS request with
 * OpenSSL.
 */
#include "support/loopback_client.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <utility>

#include "support/ports.hpp"

namespace velmora::test {

LoopbackClient::LoopbackClient(std::uint16_t port) : fd_(test::connect_loopback(port)), connected_(fd_ >= 0) {
  // Five-second limits turn a stalled send or recv into a failure, so the loops below return empty
  // instead of hanging.
  timeval limit{5, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

LoopbackClient::~LoopbackClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool LoopbackClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes writing to a closed peer fail with an error rather than raise SIGPIPE.
    // The loop covers partial sends.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool LoopbackClient::fill() {
  char chunk[16384];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  // Zero means the peer closed; negative means an error or the receive timeout. Either one ends
  // every reading loop that calls fill.
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::string> LoopbackClient::receive_until(std::string_view delimiter) {
  std::size_t end;
  while ((end = buffer_.find(delimiter)) == std::string::npos) {
    if (!fill()) return std::nullopt;
  }
  // For example, with a buffer of "HTTP/1.1 200\r\n\r\nabc" and delimiter "\r\n\r\n", end is 12,
  // so 16 bytes are returned and "abc" stays buffered.
  std::string out = buffer_.substr(0, end + delimiter.size());
  buffer_.erase(0, end + delimiter.size());
  return out;
}

std::optional<std::string> LoopbackClient::receive_exactly(std::size_t size) {
  while (buffer_.size() < size) {
    if (!fill()) return std::nullopt;
  }
  std::string out = buffer_.substr(0, size);
  buffer_.erase(0, size);
  return out;
}

// Stops at close, error or timeout, and hands back everything buffered, including earlier surplus,
// leaving the buffer empty.
std::string LoopbackClient::receive_all() {
  while (fill()) {
  }
  return std::exchange(buffer_, {});
}

bool LoopbackClient::closed_by_peer() {
  char byte;
  while (true) {
    // Reads one byte at a time and keeps each byte in the buffer for later receives. A timeout
    // gives a negative result with an errno other than ECONNRESET, so it returns false.
    ssize_t n = ::recv(fd_, &byte, 1, 0);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
    buffer_.push_back(byte);
  }
}

bool LoopbackClient::silent() {
  pollfd p{fd_, POLLIN, 0};
  // A zero poll timeout never waits. Pending data and a close both make the socket readable and so
  // give false.
  return buffer_.empty() && ::poll(&p, 1, 0) == 0;
}

std::optional<unsigned> LoopbackClient::socks5_connect(const std::string& host, std::uint16_t port) {
  // The greeting offers a single method. The second byte of the answer is the server's choice and
  // must be 0.
  if (!send(std::string("\x05\x01\x00", 3))) return std::nullopt;
  auto method = receive_exactly(2);
  if (!method || (*method)[1] != 0) return std::nullopt;
  // The domain name is sent after a single length byte, then the port in network order. For
  // example, port 8080 (0x1F90) is sent as 0x1F then 0x90.
  std::string request = std::string("\x05\x01\x00\x03", 4) + static_cast<char>(host.size()) + host;
  request += static_cast<char>(port >> 8);
  request += static_cast<char>(port & 0xFF);
  if (!send(request)) return std::nullopt;
  // Ten bytes is the size of a SOCKS5 reply that carries an IPv4 bound address. Only its second
  // byte, the reply code, is returned.
  auto reply = receive_exactly(10);
  if (!reply) return std::nullopt;
  return static_cast<unsigned char>((*reply)[1]);
}

std::optional<std::string> LoopbackClient::http_connect(const std::string& host_port) {
  if (!send("CONNECT " + host_port + " HTTP/1.1\r\nHost: " + host_port + "\r\n\r\n")) return std::nullopt;
  auto head = receive_until("\r\n\r\n");
  if (!head) return std::nullopt;
  // Only the status line is returned, without its CRLF; the header lines are consumed and dropped.
  return head->substr(0, head->find("\r\n"));
}

bool can_listen_on(std::uint16_t port) {
  // Binds with address reuse on, as servers do. The port counts as usable only if listen also
  // succeeds.
  const int fd = test::bind_loopback(port, true);
  if (fd < 0) return false;
  const bool listening = ::listen(fd, 1) == 0;
  ::close(fd);
  return listening;
}

std::optional<unsigned> https_get_status(int fd, const std::string& host, const std::string& path,
                                         const std::string& ca_pem) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(ca_pem.data(), static_cast<int>(ca_pem.size())),
                                                BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> ca(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  // No default verify paths are loaded, so the certificate from `ca_pem` is the only trust anchor
  // and verification fails without it.
  if (!ca || X509_STORE_add_cert(SSL_CTX_get_cert_store(context.get()), ca.get()) != 1) return std::nullopt;
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
  SSL_set_fd(ssl.get(), fd);
  // SNI carries the host name, and set1_host makes the handshake fail unless the certificate names
  // `host`.
  SSL_set_tlsext_host_name(ssl.get(), host.c_str());
  SSL_set1_host(ssl.get(), host.c_str());
  if (SSL_connect(ssl.get()) != 1) return std::nullopt;
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
  if (SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())) <= 0) return std::nullopt;
  std::string answer;
  char chunk[4096];
  int n;
  // Reads until the first line is complete or the stream ends.
  while (answer.find("\r\n") == std::string::npos && (n = SSL_read(ssl.get(), chunk, sizeof chunk)) > 0) {
    answer.append(chunk, static_cast<std::size_t>(n));
  }
  if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) return std::nullopt;
  // The status code is the three characters after "HTTP/1.1 ". For example, "HTTP/1.1 404 Not
  // Found" gives 404; the size check ensures those three characters exist.
  return static_cast<unsigned>(std::stoul(answer.substr(9, 3)));
}

}  // namespace velmora::test
