/*
 * Runs the fake panel. Each connection the TcpServer hands to serve() may first get a TLS
 * handshake with the context built from the given certificate. serve() then reads one request head
 * and any Content-Length body, picks a reply by exact path, records the request and writes the
 * reply through a Channel that hides whether TLS is in use. send_reply combines the PanelReply
 * fields: delay, raw bytes, framing, filler, paced pieces held back by a ReplyGate, and a stalled
 * end. Routes, fallback, the hang flag and the records are shared with test threads under one
 * mutex.
 */
#include "support/fake_panel.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <condition_variable>
#include <stdexcept>

namespace velmora::test {

struct FakePanel::Tls {
  // Parses the PEM certificate and key from memory and checks that they match. The context keeps
  // its own references, so the parsed objects are freed right after, and any failure throws.
  explicit Tls(const ServerCert& cert) : context(SSL_CTX_new(TLS_server_method())) {
    if (!context) throw std::runtime_error("fake panel: TLS context");
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    BIO* cert_bio = BIO_new_mem_buf(cert.cert_pem.data(), static_cast<int>(cert.cert_pem.size()));
    X509* x509 = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    BIO_free(cert_bio);
    BIO* key_bio = BIO_new_mem_buf(cert.key_pem.data(), static_cast<int>(cert.key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    BIO_free(key_bio);
    const bool ok = x509 && key && SSL_CTX_use_certificate(context, x509) == 1 &&
                    SSL_CTX_use_PrivateKey(context, key) == 1 && SSL_CTX_check_private_key(context) == 1;
    X509_free(x509);
    EVP_PKEY_free(key);
    if (!ok) {
      SSL_CTX_free(context);
      throw std::runtime_error("fake panel: certificate");
    }
  }
  ~Tls() { SSL_CTX_free(context); }
  SSL_CTX* context;
};

namespace {

// The connection's byte stream, plain or inside TLS.
class Channel {
 public:
  Channel(TcpConnection& connection, SSL* ssl) : connection_(connection), ssl_(ssl) {}

  long read_some(char* buffer, std::size_t size) {
    if (!ssl_) return connection_.read_some(buffer, size);
    // SSL_read takes an int, so the size is capped at 2^30. A clean TLS close reads as 0, like a
    // TCP end of stream; every other failure reads as -1.
    const int n = SSL_read(ssl_, buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
    return n > 0 ? n : (SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
  }

  bool write_all(std::string_view data) {
    if (!ssl_) return connection_.write_all(data);
    while (!data.empty()) {
      // Writes at most 1 MiB per call and loops over partial writes; any non-positive result gives
      // false.
      const int n = SSL_write(ssl_, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void drain() {
    char buffer[4096];
    // Reads and discards until the connection stops being readable or a read returns 0 or less,
    // holding the connection without answering.
    while (connection_.wait() == TcpConnection::Wait::Readable && read_some(buffer, sizeof buffer) > 0) {
    }
  }

  TcpConnection::Wait wait(std::chrono::milliseconds limit) {
    // Bytes already decrypted inside OpenSSL do not show on the socket, so they count as readable
    // before the connection is asked.
    if (ssl_ && SSL_pending(ssl_) > 0) return TcpConnection::Wait::Readable;
    return connection_.wait(limit);
  }

 private:
  TcpConnection& connection_;
  SSL* ssl_;
};

bool write_chunk(Channel& channel, std::string_view data, bool chunked) {
  // Chunked framing sends a hex size line, the bytes and CRLF: 20 bytes go as "14\r\n", the data
  // and "\r\n". An empty piece would write "0\r\n" and end the body, so callers never pass one.
  if (!chunked) return channel.write_all(data);
  char size_line[32];
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", data.size());
  return channel.write_all(size_line) && channel.write_all(data) && channel.write_all("\r\n");
}

bool write_filler(Channel& channel, std::uint64_t bytes, bool chunked) {
  // Streams the filler from one 16 KiB block: 40000 bytes go as 16384, 16384 and 7232, each its
  // own chunk when chunked.
  const std::string block(16 * 1024, 'x');
  while (bytes > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, block.size()));
    if (!write_chunk(channel, std::string_view(block).substr(0, n), chunked)) return false;
    bytes -= n;
  }
  return true;
}

void send_reply(Channel& channel, const PanelReply& reply) {
  if (reply.never) {
    channel.drain();
    return;
  }
  // The wait returns early when the client sends or closes; anything but Elapsed means the client
  // moved first, and nothing is sent.
  if (reply.delay.count() > 0 && channel.wait(reply.delay) != TcpConnection::Wait::Elapsed) return;
  if (reply.raw) {
    channel.write_all(*reply.raw);
    return;
  }
  std::string head =
      "HTTP/1.1 " + std::to_string(reply.status) + " " + std::string(reason_phrase(reply.status)) + "\r\n";
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  // The length covers the body, the filler and every piece; announced_length overrides it, so a
  // reply can promise more than it sends.
  std::uint64_t length = reply.body.size() + reply.filler_bytes;
  for (const auto& piece : reply.pieces) length += piece.size();
  switch (reply.framing) {
    case PanelReply::Framing::Length:
      head += "Content-Length: " + std::to_string(reply.announced_length.value_or(length)) + "\r\n";
      break;
    case PanelReply::Framing::Chunked:
      head += "Transfer-Encoding: chunked\r\n";
      break;
    case PanelReply::Framing::UntilClose:
      break;
  }
  head += "Connection: close\r\n\r\n";
  // With a gate, the head waits for one pass and each piece for one more, so a paced reply of 3
  // pieces needs 4 passes.
  if (reply.gate) reply.gate->pass();
  if (!channel.write_all(head)) return;
  const bool chunked = reply.framing == PanelReply::Framing::Chunked;
  if (!reply.body.empty() && !write_chunk(channel, reply.body, chunked)) return;
  if (!write_filler(channel, reply.filler_bytes, chunked)) return;
  for (const auto& piece : reply.pieces) {
    if (reply.gate) reply.gate->pass();
    if (!write_chunk(channel, piece, chunked)) return;
  }
  // The connection is held after the data and before any chunked terminator, so the client never
  // sees the body end.
  if (reply.stall_body) {
    channel.drain();
    return;
  }
  // Only chunked bodies get a closing zero-size chunk.
  if (chunked) channel.write_all("0\r\n\r\n");
}

}  // namespace

PanelReply PanelReply::text(std::string body) {
  PanelReply r;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  r.body = std::move(body);
  return r;
}

PanelReply PanelReply::json(std::string body) {
  PanelReply r;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

PanelReply PanelReply::status_only(unsigned status, std::string body) {
  PanelReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

PanelReply PanelReply::redirect(unsigned status, std::string location) {
  PanelReply r;
  r.status = status;
  r.headers = {{"Location", std::move(location)}};
  return r;
}

PanelReply PanelReply::silent() {
  PanelReply r;
  r.never = true;
  return r;
}

PanelReply PanelReply::garbage() {
  PanelReply r;
  r.raw = "\x16\x03\x01 this is not HTTP \xff\xfe\r\n\r\n";
  return r;
}

PanelReply PanelReply::huge(std::uint64_t bytes, bool announce_length) {
  PanelReply r;
  r.headers = {{"Content-Type", "text/plain"}};
  r.filler_bytes = bytes;
  if (!announce_length) r.framing = Framing::Chunked;
  return r;
}

PanelReply PanelReply::paced(const std::string& body, std::size_t count, std::shared_ptr<ReplyGate> gate) {
  PanelReply r;
  r.headers = {{"Content-Type", "application/octet-stream"}};
  // Rounds the piece size up so that at most count pieces result: a 10-byte body with count 3
  // gives size 4 and pieces of 4, 4 and 2. count must be nonzero, and an empty body gives no
  // pieces.
  const std::size_t size = (body.size() + count - 1) / count;
  for (std::size_t at = 0; at < body.size(); at += size) r.pieces.push_back(body.substr(at, size));
  r.gate = std::move(gate);
  return r;
}

// Rvalue-qualified, so it chains onto a factory result, as in PanelReply::text(body).after(wait).
PanelReply PanelReply::after(std::chrono::milliseconds wait) && {
  delay = wait;
  return std::move(*this);
}

void ReplyGate::let_one_through() {
  std::lock_guard lock(mutex_);
  ++passes_;
  changed_.notify_all();
}

void ReplyGate::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  changed_.notify_all();
}

void ReplyGate::pass() {
  std::unique_lock lock(mutex_);
  // Blocks until the gate is open or a pass is banked; an open gate lets everything through
  // without using up passes.
  changed_.wait(lock, [&] { return open_ || passes_ > 0; });
  if (!open_) --passes_;
}

FakePanel::FakePanel(std::optional<ServerCert> cert) : https_(cert.has_value()) {
  // The TLS context is built before the server starts, so a bad certificate throws here before any
  // connection is accepted.
  if (cert) tls_ = std::make_unique<Tls>(*cert);
  server_ = std::make_unique<TcpServer>([this](TcpConnection& connection) { serve(connection); });
}

FakePanel::~FakePanel() { server_->stop(); }

std::uint16_t FakePanel::port() const { return server_->port(); }

std::string FakePanel::url(std::string_view path, std::string_view host) const {
  return std::string(https_ ? "https://" : "http://") + std::string(host) + ":" + std::to_string(port()) +
         std::string(path);
}

void FakePanel::on(std::string path, PanelReply reply) {
  // The reply is moved into a responder that returns a copy of it for every request.
  on(std::move(path), [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void FakePanel::on(std::string path, Responder responder) {
  std::lock_guard lock(mutex_);
  routes_[std::move(path)] = std::move(responder);
}

void FakePanel::otherwise(PanelReply reply) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(reply);
}

void FakePanel::hang_handshakes(bool hang) {
  std::lock_guard lock(mutex_);
  hang_handshakes_ = hang;
}

std::vector<RecordedRequest> FakePanel::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::optional<std::string>> FakePanel::handshakes() const {
  std::lock_guard lock(mutex_);
  return handshakes_;
}

std::size_t FakePanel::connections() const { return server_->connections(); }

bool FakePanel::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return recorded_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

// The responder is copied under the lock and called outside it, so a slow responder does not block
// tests scripting the panel. Unknown paths get a copy of the fallback.
PanelReply FakePanel::reply_for(const RecordedRequest& request) const {
  Responder responder;
  {
    std::lock_guard lock(mutex_);
    const auto route = routes_.find(request.path);
    if (route == routes_.end()) return fallback_;
    responder = route->second;
  }
  return responder(request);
}

void FakePanel::serve(TcpConnection& connection) {
  bool hang = false;
  {
    std::lock_guard lock(mutex_);
    // Hanging applies only to HTTPS, since a plain panel has no handshake to withhold.
    hang = hang_handshakes_ && https_;
  }
  if (hang) {
    connection.drain();
    return;
  }
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(nullptr, SSL_free);
  RecordedRequest request;
  if (https_) {
    ssl.reset(SSL_new(tls_->context));
    SSL_set_fd(ssl.get(), connection.fd());
    // A failed handshake is neither recorded nor answered; the error queue is cleared so it does
    // not carry into later OpenSSL calls on this thread.
    if (SSL_accept(ssl.get()) != 1) {
      ERR_clear_error();
      return;
    }
    // No name is returned when the client sent no SNI, and the handshake is then recorded as an
    // empty entry.
    const char* name = SSL_get_servername(ssl.get(), TLSEXT_NAMETYPE_host_name);
    if (name) request.server_name = name;
    std::lock_guard lock(mutex_);
    handshakes_.push_back(request.server_name);
  }
  Channel channel(connection, ssl.get());
  auto head = read_request_head([&](char* buffer, std::size_t size) { return channel.read_some(buffer, size); });
  if (!head) return;
  request.method = std::move(head->method);
  request.target = std::move(head->target);
  // The query is cut at the first '?', so "/sub/a/links?x=1" routes as "/sub/a/links".
  request.path = request.target.substr(0, request.target.find('?'));
  request.headers = std::move(head->headers);
  request.body = std::move(head->rest);
  // Reads until the body reaches the declared length, counting bytes already read past the head; a
  // client that closes early leaves the request unrecorded and unanswered.
  if (const auto length = request.header("content-length")) {
    const auto wanted = std::stoull(*length);
    char buffer[4096];
    while (request.body.size() < wanted) {
      const long n = channel.read_some(buffer, sizeof buffer);
      if (n <= 0) return;
      request.body.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // The reply is chosen before the request is recorded, so a test that waits for the request also
  // sees what the responder did.
  const PanelReply reply = reply_for(request);
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  // Notifies after releasing the lock; waiters in wait_for_requests recheck the count themselves.
  recorded_.notify_all();
  send_reply(channel, reply);
  if (ssl) SSL_shutdown(ssl.get());
}

}  // namespace velmora::test
