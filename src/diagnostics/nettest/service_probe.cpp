/*
 * Asks the service for its own test state and parses the answer. probe_service resolves the API
 * host itself, then sends an HTTPS GET within a single time limit. probe_state_of reads the state
 * from the body. Every failure along the way collapses into Unknown rather than an error.
 */
#include "diagnostics/nettest/service_probe.hpp"

#include <boost/asio/this_coro.hpp>

#include "diagnostics/nettest/net_io.hpp"
#include "net/http_client.hpp"
#include "net/http_url.hpp"
#include "util/strict_json.hpp"

namespace velmora::nettest {
namespace asio = boost::asio;

// Parses strictly; a body that fails to parse is Unknown.
ProbeState probe_state_of(std::string_view body) {
  auto parsed = parse_strict_json(body);
  if (!parsed) return ProbeState::Unknown;
  const json* state = nullptr;
  if (parsed->is_object()) {
    auto it = parsed->find("state");
    if (it != parsed->end()) state = &*it;
  } else if (parsed->is_array() && parsed->size() == 1) {
    state = &(*parsed)[0];
  }
  if (!state || !state->is_string()) return ProbeState::Unknown;
  const std::string& text = state->get_ref<const std::string&>();
  // The comparison is exact and case-sensitive, so "OK" or " ok" give Unknown.
  if (text == "ok") return ProbeState::Ok;
  if (text == "busy") return ProbeState::Busy;
  if (text == "off") return ProbeState::Off;
  return ProbeState::Unknown;
}

asio::awaitable<ProbeState> probe_service(runtime::Runtime& runtime, const NetTestSetup& setup, std::string api_origin,
                                          std::string ca_file) {
  const std::string url = api_origin + "/api/probe";
  auto parsed = net::parse_http_url(url);
  if (!parsed) co_return ProbeState::Unknown;
  // Timing starts before the lookup so the lookup's time is taken out of the request's share of
  // the limit.
  const auto start = std::chrono::steady_clock::now();
  net::HttpClientOptions options;
  options.connect_timeout = setup.limits.service_probe;
  options.request_timeout = setup.limits.service_probe;
  options.https_only = true;
  options.ca_file = std::move(ca_file);
  // Bodies are capped at 64 KiB.
  options.max_body = 64 * 1024;
  // A literal IP host needs no lookup. Otherwise the first address from the test's own resolver is
  // pinned through resolve_to, so the client does not resolve again.
  if (!parsed->host_is_ip) {
    Limit lookup(runtime.timers(), co_await asio::this_coro::executor, setup.limits.service_probe);
    auto addresses = co_await resolve_within(runtime, setup.resolver, parsed->host, lookup);
    if (!addresses) co_return ProbeState::Unknown;
    options.resolve_to = addresses->front().to_string();
  }
  const auto spent = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
  // With a 4000 ms limit and a 3500 ms lookup, the request gets 500 ms; if the lookup used the
  // whole limit, the probe gives up before sending.
  if (spent >= setup.limits.service_probe) co_return ProbeState::Unknown;
  net::HttpClient client(co_await asio::this_coro::executor, std::move(options));
  net::HttpRequest request;
  request.url = url;
  request.timeout = setup.limits.service_probe - spent;
  auto response = co_await client.send(std::move(request));
  // A transport failure or any status outside 200–299 gives Unknown without reading the body.
  if (!response || response->status < 200 || response->status > 299) co_return ProbeState::Unknown;
  co_return probe_state_of(response->body);
}

}  // namespace velmora::nettest
