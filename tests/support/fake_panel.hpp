#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_head.hpp"
#include "support/tcp_server.hpp"
#include "support/test_ca.hpp"

namespace velmora::test {

// Lets the parts of a paced reply out one at a time, so a test decides when each arrives (after it
// has moved a clock, say). Thread-safe.
class ReplyGate {
 public:
  void let_one_through();
  // Lets every part through, now and later: a test's end, so that no server thread is left waiting.
  void open();
  // The server's side: waits until the next part may go.
  void pass();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t passes_ = 0;
  bool open_ = false;
};

// What the fake panel answers to one request. The factories cover the usual cases; the fields can
// be combined freely.
struct PanelReply {
  unsigned status = 200;
  HeaderList headers;  // sent after the status line, before the framing headers
  std::string body;
  // Framing: Content-Length (the body's size plus the filler, or `announced_length`), chunked, or
  // no length at all with the body ending when the connection closes.
  enum class Framing { Length, Chunked, UntilClose } framing = Framing::Length;
  std::optional<std::uint64_t> announced_length;
  std::uint64_t filler_bytes = 0;      // 'x' bytes streamed after `body`, for huge replies
  std::chrono::milliseconds delay{0};  // before the status line; a client leaving meanwhile ends it
  bool never = false;                  // never answers: waits until the client leaves
  // After `body` and the filler, the rest (what `announced_length` promises beyond them, or the
  // last chunk) never comes: the connection stays open until the client leaves.
  bool stall_body = false;
  std::optional<std::string> raw;  // sent verbatim in place of an HTTP reply
  // Paced: the head, and then each of `pieces` (sent after `body` and the filler, counted in the
  // length), goes out only when `gate` lets one part through.
  std::shared_ptr<ReplyGate> gate;
  std::vector<std::string> pieces;

  static PanelReply text(std::string body);  // 200, text/plain
  static PanelReply json(std::string body);  // 200, application/json
  static PanelReply status_only(unsigned status, std::string body = {});
  static PanelReply redirect(unsigned status, std::string location);
  static PanelReply silent();
  static PanelReply garbage();
  // `bytes` of filler: announced as Content-Length, or streamed in chunks with no length.
  static PanelReply huge(std::uint64_t bytes, bool announce_length);
  // 200 with `body` cut into `count` pieces that arrive as `gate` lets them through, head first.
  static PanelReply paced(const std::string& body, std::size_t count, std::shared_ptr<ReplyGate> gate);
  PanelReply after(std::chrono::milliseconds wait) &&;
};

// One request as the fake panel received it.
struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: the path and the query
  std::string path;    // the target without its query
  HeaderList headers;  // names in lower case, in the order received
  std::string body;
  std::optional<std::string> server_name;  // the TLS server name (SNI) the client sent; none on plain http
  std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

// A panel stand-in on 127.0.0.1: HTTPS with a certificate of the test CA (or plain HTTP), one
// request per connection, replies scripted per path, everything it receives recorded. Thread-safe:
// tests script and read it while clients talk to it.
class FakePanel {
 public:
  using Responder = std::function<PanelReply(const RecordedRequest&)>;

  // HTTPS with `cert` (the shared CA's "localhost" certificate by default); std::nullopt: plain HTTP.
  explicit FakePanel(std::optional<ServerCert> cert = TestCa::shared().localhost());
  ~FakePanel();
  FakePanel(const FakePanel&) = delete;
  FakePanel& operator=(const FakePanel&) = delete;

  std::uint16_t port() const;
  // "https://<host>:<port><path>" (http for a plain panel).
  std::string url(std::string_view path = "/", std::string_view host = "127.0.0.1") const;

  // Replies for requests whose path (the target without the query) is exactly `path`.
  void on(std::string path, PanelReply reply);
  void on(std::string path, Responder responder);
  // The reply to every other path (404 with an empty body until set).
  void otherwise(PanelReply reply);
  // Accept connections but never answer the TLS handshake.
  void hang_handshakes(bool hang);

  std::vector<RecordedRequest> requests() const;
  // The server name of each completed TLS handshake, in order (empty entry: none was sent).
  std::vector<std::optional<std::string>> handshakes() const;
  std::size_t connections() const;  // TCP connections accepted
  // Waits until `count` requests have been recorded, or `limit` passes; true when they have.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  struct Tls;
  void serve(TcpConnection& connection);
  PanelReply reply_for(const RecordedRequest& request) const;

  std::unique_ptr<Tls> tls_;
  bool https_;
  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;
  std::map<std::string, Responder> routes_;
  PanelReply fallback_ = PanelReply::status_only(404);
  bool hang_handshakes_ = false;
  std::vector<RecordedRequest> requests_;
  std::vector<std::optional<std::string>> handshakes_;
  std::unique_ptr<TcpServer> server_;  // last: stopped first, while the rest still exists
};

}  // namespace velmora::test
