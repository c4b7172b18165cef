// The one translation unit holding Asio, Beast and OpenSSL code: it compiles slowly, so nothing else
// includes these headers.
#include "net/http_client.hpp"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http.hpp>
#include <mutex>
#include <variant>

#include "net/http_url.hpp"
#include "net/tls_context.hpp"
#include "runtime/steady_timers.hpp"
#include "util/text.hpp"

namespace velmora::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Strand = asio::strand<asio::any_io_executor>;

namespace detail {

// What every request of one client shares: the options, the parsed proxy, the clock of the deadlines
// and the TLS context.
struct ClientCore {
  ClientCore(asio::any_io_executor ex, HttpClientOptions opts, runtime::Timers* given_clock)
      : executor(std::move(ex)), options(std::move(opts)) {
    if (!given_clock) own_clock = std::make_shared<runtime::SteadyTimers>(executor);
    clock = given_clock ? given_clock : own_clock.get();
    if (options.proxy) {
      auto parsed = parse_http_url(*options.proxy);
      if (parsed && !parsed->https && parsed->target == "/") proxy = std::move(*parsed);
      proxy_invalid = !proxy;
    }
  }

  // Taken at the first https request rather than when the client is made: making a client costs
  // nothing, and a client that only ever speaks plain http never loads certificates.
  const Result<TlsContext, std::string>& tls() const {
    std::call_once(tls_once, [this] { tls_context.emplace(client_tls_context(options.ca_file)); });
    return *tls_context;
  }

  asio::any_io_executor executor;
  HttpClientOptions options;
  std::optional<HttpUrl> proxy;
  bool proxy_invalid = false;
  std::shared_ptr<runtime::Timers> own_clock;  // real time, when no clock was given
  runtime::Timers* clock = nullptr;

 private:
  mutable std::once_flag tls_once;
  mutable std::optional<Result<TlsContext, std::string>> tls_context;
};

}  // namespace detail

struct HttpClient::Impl : detail::ClientCore {
  using ClientCore::ClientCore;
};

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

using Outcome = std::variant<HttpError, HttpResponse>;

HttpError fail(HttpErrorKind kind, std::string message, unsigned status = 0) {
  return HttpError{kind, std::move(message), status};
}

// One request's connection and its deadlines. Everything here is touched only on the request's
// strand, the deadline handlers included, so a deadline never races the I/O it cuts.
struct Exchange {
  Exchange(Strand s, runtime::Timers& c) : strand(std::move(s)), socket(strand), wake(strand), clock(c) {}

  Strand strand;
  tcp::socket socket;
  std::optional<ssl::stream<tcp::socket&>> tls;
  // Wakes a request waiting for a name lookup; never set to a time, so it reads no clock.
  asio::steady_timer wake;
  // The deadlines sleep on `clock`; their signals end the sleeps once the attempt has ended.
  runtime::Timers& clock;
  asio::cancellation_signal connect_deadline;
  asio::cancellation_signal request_deadline;
  asio::cancellation_signal idle_deadline;  // a streamed body's limit between two arrivals
  std::uint64_t idle_armed = 0;             // which idle sleep counts: one a later read replaced ends nothing
  bool connected = false;                   // the connect deadline no longer applies
  bool finished = false;                    // the attempt has ended; a late deadline changes nothing
  std::optional<HttpError> timeout;

  // Ends whatever the request is waiting for, whether or not the operation honours cancellation.
  void abort() {
    error_code ignored;
    socket.close(ignored);
    wake.cancel();
  }

  void expire(std::string_view message) {
    if (finished || timeout) return;
    timeout = fail(HttpErrorKind::Timeout, std::string(message));
    abort();
  }
};

// Everything decided before the first packet.
struct Plan {
  HttpUrl url;
  std::string dial_host;
  std::uint16_t dial_port = 0;
  bool via_proxy = false;
  std::optional<std::string> tunnel_target;  // CONNECT target, for https through the proxy
  http::request<http::string_body> request;
  std::size_t max_body = 0;
  std::chrono::milliseconds timeout{0};
  std::function<Result<void, std::string>(unsigned, std::string_view)> body_sink;
  std::optional<std::chrono::milliseconds> idle_timeout;
  TlsContext tls;  // https only
};

bool is_token_char(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char); }

bool is_header_value(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; });
}

std::string bracketed(std::string_view host) {
  return host.find(':') != std::string_view::npos ? "[" + std::string(host) + "]" : std::string(host);
}

std::string unbracketed(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::string(host);
}

Result<Plan, HttpError> make_plan(const detail::ClientCore& core, HttpRequest in) {
  if (core.proxy_invalid) return fail(HttpErrorKind::Proxy, "invalid proxy address");
  auto url = parse_http_url(in.url);
  if (!url) return fail(HttpErrorKind::InvalidUrl, url.error());
  if (core.options.https_only && !url->https) {
    return fail(HttpErrorKind::InvalidUrl, "only https addresses are allowed");
  }
  if (!is_token(in.method)) return fail(HttpErrorKind::InvalidUrl, "invalid request method");

  Plan plan;
  if (url->https) {
    const auto& tls = core.tls();
    if (!tls) return fail(HttpErrorKind::Tls, tls.error());
    plan.tls = *tls;
  }
  plan.url = std::move(*url);
  plan.max_body = in.max_body.value_or(core.options.max_body);
  plan.timeout = in.timeout.value_or(core.options.request_timeout);
  plan.body_sink = std::move(in.body_sink);
  plan.idle_timeout = in.idle_timeout;
  const std::optional<std::string> pinned =
      core.options.resolve_to ? std::optional(unbracketed(*core.options.resolve_to)) : std::nullopt;
  const std::string far_host = pinned.value_or(plan.url.host);
  if (core.proxy) {
    plan.via_proxy = true;
    plan.dial_host = core.proxy->host;
    plan.dial_port = core.proxy->port;
    if (plan.url.https) plan.tunnel_target = bracketed(far_host) + ":" + std::to_string(plan.url.port);
  } else {
    plan.dial_host = far_host;
    plan.dial_port = plan.url.port;
  }

  auto& req = plan.request;
  req.version(11);
  const auto verb = http::string_to_verb(in.method);
  if (verb == http::verb::unknown) {
    req.method_string(in.method);
  } else {
    req.method(verb);
  }
  // Plain http through a proxy goes in absolute form; the proxy is asked for the pinned address too.
  if (plan.via_proxy && !plan.url.https) {
    HttpUrl far = plan.url;
    far.host = far_host;
    req.target(far.absolute());
  } else {
    req.target(plan.url.target);
  }
  req.set(http::field::host, plan.url.authority());
  if (!core.options.user_agent.empty()) req.set(http::field::user_agent, core.options.user_agent);
  for (const auto& [name, value] : in.headers) {
    if (!is_token(name) || !is_header_value(value)) return fail(HttpErrorKind::InvalidUrl, "invalid request header");
    if (beast::iequals(name, "content-length") || beast::iequals(name, "transfer-encoding")) {
      return fail(HttpErrorKind::InvalidUrl, "the message framing headers are set by the client");
    }
    if (beast::iequals(name, "host") || beast::iequals(name, "user-agent")) {
      req.set(name, value);
    } else {
      req.insert(name, value);
    }
  }
  req.set(http::field::connection, "close");
  if (!in.body.empty() || verb == http::verb::post || verb == http::verb::put || verb == http::verb::patch) {
    req.body() = std::move(in.body);
    req.prepare_payload();
  }
  return plan;
}

// Looks a name up without tying the request to the lookup: getaddrinfo cannot be interrupted, so
// the lookup runs on its own and a deadline or cancellation leaves it behind.
asio::awaitable<Result<std::vector<tcp::endpoint>, HttpError>> resolve(std::shared_ptr<Exchange> x, std::string host,
                                                                       std::uint16_t port) {
  struct Lookup {
    explicit Lookup(const Strand& s) : resolver(s) {}
    tcp::resolver resolver;
    bool done = false;
    error_code ec;
    std::vector<tcp::endpoint> endpoints;
  };
  auto lookup = std::make_shared<Lookup>(x->strand);
  x->wake.expires_at(asio::steady_timer::time_point::max());
  asio::co_spawn(
      x->strand,
      [x, lookup, host, port]() -> asio::awaitable<void> {
        auto [ec, results] = co_await lookup->resolver.async_resolve(host, std::to_string(port),
                                                                     tcp::resolver::numeric_service, use_tuple);
        lookup->ec = ec;
        for (const auto& entry : results) lookup->endpoints.push_back(entry.endpoint());
        lookup->done = true;
        x->wake.cancel();
      },
      asio::detached);
  if (!lookup->done) co_await x->wake.async_wait(use_tuple);
  if (!lookup->done) co_return fail(HttpErrorKind::Resolve, "name lookup abandoned");
  if (lookup->ec) co_return fail(HttpErrorKind::Resolve, "cannot resolve the host name: " + lookup->ec.message());
  if (lookup->endpoints.empty()) co_return fail(HttpErrorKind::Resolve, "the host name has no address");
  co_return std::move(lookup->endpoints);
}

asio::awaitable<std::optional<HttpError>> open_tcp(std::shared_ptr<Exchange> x, const Plan& plan) {
  std::vector<tcp::endpoint> endpoints;
  error_code ec;
  const auto address = asio::ip::make_address(plan.dial_host, ec);
  if (!ec) {
    endpoints.emplace_back(address, plan.dial_port);
  } else {
    auto found = co_await resolve(x, plan.dial_host, plan.dial_port);
    if (!found) co_return std::move(found).error();
    endpoints = std::move(*found);
  }
  auto [connect_ec, endpoint] = co_await asio::async_connect(x->socket, endpoints, use_tuple);
  if (connect_ec) {
    co_return fail(HttpErrorKind::Connect,
                   (plan.via_proxy ? "cannot connect to the proxy: " : "cannot connect: ") + connect_ec.message());
  }
  x->socket.set_option(tcp::no_delay(true), ec);
  co_return std::nullopt;
}

asio::awaitable<std::optional<HttpError>> open_tunnel(std::shared_ptr<Exchange> x, std::string target) {
  http::request<http::empty_body> req{http::verb::connect, target, 11};
  req.set(http::field::host, target);
  auto [write_ec, written] = co_await http::async_write(x->socket, req, use_tuple);
  if (write_ec) co_return fail(HttpErrorKind::Proxy, "cannot talk to the proxy: " + write_ec.message());
  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  parser.skip(true);  // a CONNECT reply has no body: the tunnel starts right after the header
  auto [read_ec, read] = co_await http::async_read(x->socket, buffer, parser, use_tuple);
  if (read_ec) co_return fail(HttpErrorKind::Proxy, "the proxy sent no valid reply: " + read_ec.message());
  const unsigned status = parser.get().result_int();
  if (status / 100 != 2) {
    co_return fail(HttpErrorKind::Proxy, "the proxy refused the tunnel (HTTP " + std::to_string(status) + ")");
  }
  if (buffer.size() != 0) co_return fail(HttpErrorKind::Proxy, "the proxy sent data before the tunnel opened");
  co_return std::nullopt;
}

asio::awaitable<std::optional<HttpError>> handshake(std::shared_ptr<Exchange> x, ssl::context& context,
                                                    const HttpUrl& url, bool send_sni) {
  auto& stream = x->tls.emplace(x->socket, context);
  SSL* ssl = stream.native_handle();
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  const int checked = url.host_is_ip ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url.host.c_str())
                                     : SSL_set1_host(ssl, url.host.c_str());
  if (checked != 1) co_return fail(HttpErrorKind::Tls, "cannot set up the host name check");
  // An address literal is never a server name.
  if (send_sni && !url.host_is_ip && SSL_set_tlsext_host_name(ssl, url.host.c_str()) != 1) {
    co_return fail(HttpErrorKind::Tls, "cannot set the TLS server name");
  }
  auto [ec] = co_await stream.async_handshake(ssl::stream_base::client, use_tuple);
  if (!ec) co_return std::nullopt;
  const long verdict = SSL_get_verify_result(ssl);
  if (verdict != X509_V_OK) {
    co_return fail(HttpErrorKind::Tls,
                   std::string("certificate verification failed: ") + X509_verify_cert_error_string(verdict));
  }
  co_return fail(HttpErrorKind::Tls, "TLS handshake failed: " + ec.message());
}

std::string read_failure(const error_code& ec) {
  if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == asio::error::eof ||
      ec == ssl::error::stream_truncated) {
    return "the connection closed before the end of the reply";
  }
  if (ec.category() == http::make_error_code(http::error::bad_version).category()) {
    return "malformed reply: " + ec.message();
  }
  return "the connection failed while reading the reply: " + ec.message();
}

HttpError too_large(unsigned status) { return fail(HttpErrorKind::BodyTooLarge, "reply body too large", status); }

HttpResponse response_of(const http::response_header<>& head, unsigned status) {
  HttpResponse response;
  response.status = status;
  for (const auto& field : head) {
    response.headers.emplace_back(ascii_lower(field.name_string()), std::string(field.value()));
  }
  return response;
}

// After `length` on the exchange's clock, `passed` runs on its strand, unless `signal` ended the sleep.
void start_deadline(const std::shared_ptr<Exchange>& x, asio::cancellation_signal& signal,
                    std::chrono::milliseconds length, std::function<void(Exchange&)> passed) {
  // As an any_io_executor: a completion's work tracking takes no strand of one.
  const asio::any_io_executor strand = x->strand;
  auto on_strand = asio::bind_executor(strand, [x, passed = std::move(passed)](error_code ec) {
    if (!ec) passed(*x);
  });
  x->clock.async_sleep(length, asio::bind_cancellation_slot(signal.slot(), std::move(on_strand)));
}

// Cuts the request when nothing arrives before the plan's idle limit; armed again before every read,
// so a body that trickles in for longer than the limit, but never stops for that long, is read whole.
void arm_idle(const std::shared_ptr<Exchange>& x, const Plan& plan) {
  if (!plan.idle_timeout) return;
  x->idle_deadline.emit(asio::cancellation_type::terminal);
  const std::uint64_t armed = ++x->idle_armed;
  start_deadline(x, x->idle_deadline, *plan.idle_timeout, [armed](Exchange& e) {
    if (e.idle_armed == armed) e.expire(kIdleTimeoutMessage);
  });
}

// The body handed to the plan's sink as it arrives, never held whole.
template <class Stream>
asio::awaitable<Outcome> exchange_streamed(std::shared_ptr<Exchange> x, Stream& stream, Plan& plan) {
  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  parser.body_limit(plan.max_body);
  if (plan.request.method() == http::verb::head) parser.skip(true);
  arm_idle(x, plan);
  auto [header_ec, header_read] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
  if (header_ec == http::error::body_limit) co_return too_large(parser.get().result_int());
  if (header_ec) co_return fail(HttpErrorKind::Protocol, read_failure(header_ec));
  const unsigned status = parser.get().result_int();
  std::vector<char> chunk(64 * 1024);
  while (!parser.is_done()) {
    parser.get().body().data = chunk.data();
    parser.get().body().size = chunk.size();
    arm_idle(x, plan);
    auto [body_ec, body_read] = co_await http::async_read_some(stream, buffer, parser, use_tuple);
    if (body_ec == http::error::need_buffer) body_ec = {};
    if (body_ec == http::error::body_limit) co_return too_large(status);
    if (body_ec) co_return fail(HttpErrorKind::Protocol, read_failure(body_ec), status);
    const std::size_t used = chunk.size() - parser.get().body().size;
    if (used == 0) continue;
    if (auto taken = plan.body_sink(status, std::string_view(chunk.data(), used)); !taken)
      co_return fail(HttpErrorKind::Protocol, taken.error(), status);
  }
  co_return response_of(parser.get().base(), status);
}

template <class Stream>
asio::awaitable<Outcome> exchange(std::shared_ptr<Exchange> x, Stream& stream, Plan& plan) {
  auto [write_ec, written] = co_await http::async_write(stream, plan.request, use_tuple);
  if (write_ec) co_return fail(HttpErrorKind::Protocol, "cannot send the request: " + write_ec.message());
  if (plan.body_sink) co_return co_await exchange_streamed(std::move(x), stream, plan);

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(plan.max_body);  // an announced length above it fails with the header
  if (plan.request.method() == http::verb::head) parser.skip(true);
  auto [header_ec, header_read] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
  if (header_ec == http::error::body_limit) co_return too_large(parser.get().result_int());
  if (header_ec) co_return fail(HttpErrorKind::Protocol, read_failure(header_ec));
  const unsigned status = parser.get().result_int();
  if (!parser.is_done()) {
    auto [body_ec, body_read] = co_await http::async_read(stream, buffer, parser, use_tuple);
    if (body_ec == http::error::body_limit) co_return too_large(status);
    if (body_ec) co_return fail(HttpErrorKind::Protocol, read_failure(body_ec), status);
  }

  auto message = parser.release();
  HttpResponse response = response_of(message.base(), status);
  response.body = std::move(message.body());
  co_return response;
}

asio::awaitable<Outcome> attempt(std::shared_ptr<detail::ClientCore> core, std::shared_ptr<Exchange> x, Plan plan) {
  if (auto e = co_await open_tcp(x, plan)) co_return std::move(*e);
  if (plan.tunnel_target) {
    if (auto e = co_await open_tunnel(x, *plan.tunnel_target)) co_return std::move(*e);
  }
  Outcome outcome;
  if (plan.url.https) {
    if (auto e = co_await handshake(x, *plan.tls, plan.url, core->options.send_sni)) co_return std::move(*e);
    x->connected = true;
    outcome = co_await exchange(x, *x->tls, plan);
  } else {
    x->connected = true;
    outcome = co_await exchange(x, x->socket, plan);
  }
  co_return outcome;
}

// Runs on the request's strand. The deadlines are plain handlers of sleeps on the client's clock that
// cut the connection: nothing about them can fail, and an attempt that ends first only cancels them.
// Whatever the attempt ends with stands, so a certificate error is reported as itself and not as a
// timeout.
asio::awaitable<Outcome> run(std::shared_ptr<detail::ClientCore> core, std::shared_ptr<Exchange> x, Plan plan) {
  start_deadline(x, x->connect_deadline, core->options.connect_timeout, [](Exchange& e) {
    if (!e.connected) e.expire("connection timed out");
  });
  start_deadline(x, x->request_deadline, plan.timeout,
                 [](Exchange& e) { e.expire(e.connected ? "request timed out" : "connection timed out"); });
  Outcome outcome = co_await attempt(core, x, std::move(plan));
  x->finished = true;
  for (asio::cancellation_signal* deadline : {&x->connect_deadline, &x->request_deadline, &x->idle_deadline})
    deadline->emit(asio::cancellation_type::terminal);
  const auto* error = std::get_if<HttpError>(&outcome);
  if (!error || !x->timeout) co_return outcome;
  // A reply whose head had arrived keeps its status: a refusal with a slow body is still a refusal.
  HttpError timed_out = std::move(*x->timeout);
  timed_out.status = error->status;
  co_return timed_out;
}

asio::awaitable<Result<HttpResponse, HttpError>> send_request(std::shared_ptr<detail::ClientCore> core,
                                                              HttpRequest request) {
  auto plan = make_plan(*core, std::move(request));
  if (!plan) co_return std::move(plan).error();

  auto x = std::make_shared<Exchange>(asio::make_strand(core->executor), *core->clock);
  auto task = run(core, x, std::move(*plan));
  // Awaited without a cancellation slot: the deadlines bound the request, and a spawned coroutine
  // cancelled before its first step throws outside any handler, which ends the process.
  auto uncancellable = asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable);
  Outcome outcome = co_await asio::co_spawn(x->strand, std::move(task), std::move(uncancellable));
  if (auto* response = std::get_if<HttpResponse>(&outcome)) co_return std::move(*response);
  co_return std::get<HttpError>(std::move(outcome));
}

}  // namespace

HttpClient::HttpClient(asio::any_io_executor executor, HttpClientOptions options)
    : impl_(std::make_shared<Impl>(std::move(executor), std::move(options), nullptr)) {}

HttpClient::HttpClient(asio::any_io_executor executor, HttpClientOptions options, runtime::Timers& clock)
    : impl_(std::make_shared<Impl>(std::move(executor), std::move(options), &clock)) {}

HttpClient::~HttpClient() = default;

const HttpClientOptions& HttpClient::options() const { return impl_->options; }

asio::awaitable<Result<HttpResponse, HttpError>> HttpClient::send(HttpRequest request) const {
  return send_request(impl_, std::move(request));
}

}  // namespace velmora::net
