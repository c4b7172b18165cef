/*
 * Runs the network test's reference checks: HTTPS fetches of three reference sites and, when a
 * host is given, a TCP check of that host's port 80, all at the same time. Each fetch resolves the
 * host and reads the answer's head within one Limit, and a failed fetch or port-80 check is tried
 * once more after the setup's retry pause, the second result standing. A site answer keeps its
 * date header with the local Unix second it arrived at, and the clock offset is derived from that
 * pair. Stopwatch times each check on the real clock, while pauses go through the runtime's
 * timers.
 */
#include "diagnostics/nettest/reference_checks.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "diagnostics/nettest/net_io.hpp"
#include "net/http_date.hpp"
#include "net/http_url.hpp"
#include "runtime/runtime.hpp"

namespace velmora::nettest {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Local Unix seconds, clamped to zero for a clock set before the epoch; offset_of subtracts this
// from the server's date.
std::int64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : seconds;
}

// One endpoint per resolved address, in lookup order, all on the same port; no addresses give no
// endpoints.
std::vector<tcp::endpoint> endpoints_of(const std::vector<Address>& addresses, std::uint16_t port) {
  std::vector<tcp::endpoint> out;
  for (const Address& address : addresses) out.emplace_back(address, port);
  return out;
}

// A first success returns at once; otherwise the second attempt is returned as it is, even when it
// failed in a different way.
asio::awaitable<SiteCheck> tcp_check_with_retry(runtime::Runtime& runtime, const NetTestSetup& setup, std::string name,
                                                std::string host, std::uint16_t port) {
  SiteCheck first = co_await tcp_check(runtime, setup, name, host, port);
  if (first.ok) co_return first;
  co_await runtime.timers().sleep(setup.limits.retry_pause);
  co_return co_await tcp_check(runtime, setup, std::move(name), std::move(host), port);
}

// Server date minus arrival second: a date that reads as 1000 with seen_at_s 990 gives 10. None
// when there is no date, it does not read in the preferred form, or the subtraction would overflow
// int64.
std::optional<std::int64_t> offset_of(const ReferenceAnswer& answer) {
  if (!answer.date) return std::nullopt;
  auto date = net::read_http_date(*answer.date, net::HttpDateForm::Preferred);
  std::int64_t offset = 0;
  if (!date || __builtin_sub_overflow(*date, answer.seen_at_s, &offset)) return std::nullopt;
  return offset;
}

}  // namespace

asio::awaitable<ReferenceAnswer> fetch_reference_site(runtime::Runtime& runtime, const NetTestSetup& setup,
                                                      ReferenceSite site) {
  // Started before URL parsing, so ms covers the lookup and the request together.
  const Stopwatch watch;
  ReferenceAnswer answer;
  answer.check.name = site.name;
  auto url = net::parse_http_url(site.url);
  // A URL that does not parse or is not https is reported as TlsError before any network use, with
  // ms left unset.
  if (!url || !url->https) {
    answer.check.kind = FailKind::TlsError;
    co_return answer;
  }
  // One limit spans both lookup and request, so time spent resolving shortens what is left for the
  // HTTPS exchange.
  Limit limit(limit_clock(runtime, setup), co_await asio::this_coro::executor, setup.limits.reference_fetch);
  auto addresses = co_await resolve_within(runtime, setup.resolver, url->host, limit);
  // Every lookup failure, whether an error, no addresses or the limit passing, is reported as
  // Timeout.
  if (!addresses) {
    answer.check.kind = FailKind::Timeout;
    answer.check.ms = watch.ms();
    co_return answer;
  }
  auto head = co_await https_get_head(endpoints_of(*addresses, url->port), url->host, url->port, url->target, limit);
  if (!head) {
    answer.check.kind = fail_kind_of(head.error());
    answer.check.ms = watch.ms();
    co_return answer;
  }
  answer.check.ok = true;
  // A date with non-visible text is dropped, so offset_of sees no date, yet the check still
  // passes; seen_at_s is taken only after the head arrived.
  if (head->date && net::is_visible_header_text(*head->date)) answer.date = head->date;
  answer.seen_at_s = unix_seconds_now();
  answer.check.ms = watch.ms();
  co_return answer;
}

asio::awaitable<ReferenceAnswer> probe_reference_site(runtime::Runtime& runtime, const NetTestSetup& setup,
                                                      ReferenceSite site) {
  ReferenceAnswer first = co_await fetch_reference_site(runtime, setup, site);
  if (first.check.ok) co_return first;
  co_await runtime.timers().sleep(setup.limits.retry_pause);
  co_return co_await fetch_reference_site(runtime, setup, std::move(site));
}

asio::awaitable<SiteCheck> tcp_check(runtime::Runtime& runtime, const NetTestSetup& setup, std::string name,
                                     std::string host, std::uint16_t port) {
  const Stopwatch watch;
  SiteCheck check;
  check.name = std::move(name);
  // Every TCP check uses the port_80 limit, whatever port it is given.
  Limit limit(limit_clock(runtime, setup), co_await asio::this_coro::executor, setup.limits.port_80);
  auto addresses = co_await resolve_within(runtime, setup.resolver, host, limit);
  if (!addresses) {
    check.kind = FailKind::Timeout;
    check.ms = watch.ms();
    co_return check;
  }
  auto connected = co_await tcp_connect_within(endpoints_of(*addresses, port), limit);
  check.ms = watch.ms();
  if (connected) {
    check.ok = true;
    co_return check;
  }
  // A timeout takes precedence over the socket cause; a refusal counts as ok since the host
  // answered, but its kind is kept for the data line.
  const FailKind kind = connected.error().timed_out ? FailKind::Timeout : socket_fail_kind(connected.error().cause);
  check.ok = kind == FailKind::Refused;
  check.kind = kind;
  co_return check;
}

asio::awaitable<ReferenceChecks> run_reference_checks(runtime::Runtime& runtime, const NetTestSetup& setup,
                                                      std::string port_80_host) {
  using namespace asio::experimental::awaitable_operators;
  // Positions past the configured sites get a default ReferenceSite, so three fetches always run
  // and the tuple below always has three answers.
  auto site = [&](std::size_t i) { return i < setup.sites.size() ? setup.sites[i] : ReferenceSite{}; };
  // The awaitable operators' && runs the probes concurrently and waits for all of them; nothing
  // starts until the combined awaitable is awaited.
  auto sites = probe_reference_site(runtime, setup, site(0)) && probe_reference_site(runtime, setup, site(1)) &&
               probe_reference_site(runtime, setup, site(2));
  std::optional<SiteCheck> port_80;
  std::tuple<ReferenceAnswer, ReferenceAnswer, ReferenceAnswer> answers;
  // With no host the port-80 check is left out of checks, which the report shows as not checked.
  if (port_80_host.empty()) {
    answers = co_await std::move(sites);
  } else {
    auto [big, resolver, storage, port] =
        co_await (std::move(sites) && tcp_check_with_retry(runtime, setup, kPort80CheckName, port_80_host, 80));
    answers = {std::move(big), std::move(resolver), std::move(storage)};
    port_80 = std::move(port);
  }
  ReferenceChecks out;
  // Checks keep site order, and the clock offset comes from the first answer in that order whose
  // date gives one.
  for (const ReferenceAnswer* answer : {&std::get<0>(answers), &std::get<1>(answers), &std::get<2>(answers)}) {
    out.checks.push_back(answer->check);
    if (!out.clock_offset_s) out.clock_offset_s = offset_of(*answer);
  }
  if (port_80) out.checks.push_back(std::move(*port_80));
  co_return out;
}

}  // namespace velmora::nettest
