/*
 * Gathers facts about this computer's network for the test report: whether IPv6 connects, the link
 * type and up adapters from a scan, and the system proxy state. These steps run one after the
 * other, each bounded by its own limit. A step that fails or times out leaves the Survey default
 * for that field.
 */
#include "diagnostics/nettest/survey.hpp"

#include <boost/asio/this_coro.hpp>
#include <charconv>

#include "diagnostics/nettest/net_io.hpp"
#include "runtime/runtime.hpp"

namespace velmora::nettest {
namespace asio = boost::asio;
using asio::ip::tcp;

// Splits at the last "]:". For example, "[2001:db8::1]:443" gives address 2001:db8::1 and port
// 443.
std::optional<tcp::endpoint> bracketed_endpoint(const std::string& text) {
  const std::size_t close = text.rfind("]:");
  if (!text.starts_with('[') || close == std::string::npos) return std::nullopt;
  boost::system::error_code ec;
  const Address address = asio::ip::make_address(text.substr(1, close - 1), ec);
  std::uint16_t port = 0;
  const std::string port_text = text.substr(close + 2);
  auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // Rejects a bad address, an empty port, trailing characters after the digits, or a port over
  // 65535, which from_chars reports as out of range.
  if (ec || error != std::errc{} || end != port_text.data() + port_text.size() || port_text.empty())
    return std::nullopt;
  return tcp::endpoint(address, port);
}

asio::awaitable<Survey> survey_environment(runtime::Runtime& runtime, const NetTestSetup& setup,
                                           std::string client_address) {
  Survey survey;
  // IPv6 is tried only when the target parses; otherwise it stays false.
  if (auto target = bracketed_endpoint(setup.ipv6_target)) {
    std::vector<tcp::endpoint> targets{*target};
    Limit limit(limit_clock(runtime, setup), co_await asio::this_coro::executor, setup.limits.ipv6);
    survey.ipv6 = (co_await tcp_connect_within(std::move(targets), limit)).ok();
  }

  LinkScan scan;
  if (setup.link_scan) {
    Limit limit(limit_clock(runtime, setup), co_await asio::this_coro::executor, setup.limits.link_scan);
    // The scan runs on the blocking pool. On timeout or failure, `scan` keeps its default, so the
    // link and adapter list come from an empty scan.
    auto found = co_await blocking_within<LinkScan>(runtime, setup.link_scan, limit);
    if (found) scan = std::move(*found);
  }
  survey.link = scan.link;
  // Without a proxy reader the reading is absent, which proxy_state reports as "off".
  survey.proxy = proxy_state(setup.proxy_reading ? setup.proxy_reading() : std::nullopt, client_address);
  survey.other_vpns = other_vpns(scan.up_adapters);
  co_return survey;
}

}  // namespace velmora::nettest
