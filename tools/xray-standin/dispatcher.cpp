#include "dispatcher.hpp"

#include "log.hpp"

namespace velmora::standin {
namespace {

// A client connection waits this long for a server's answer: longer than the client's 10-second probe, so
// that a server which never answers reads as the client's own timeout, as it does with the real core.
constexpr std::chrono::seconds kAnswerLimit{20};

}  // namespace

std::string Dispatcher::balanced(const BalancerConfig& balancer, std::uint64_t conn_id) const {
  std::vector<std::string> candidates;
  for (const auto& outbound : config_.outbounds) {
    for (const auto& prefix : balancer.selector) {
      if (outbound.tag.starts_with(prefix)) {
        candidates.push_back(outbound.tag);
        break;
      }
    }
  }
  std::string chosen = observatory_.pick(candidates).value_or(balancer.fallback_tag);
  if (chosen.empty() && !candidates.empty()) chosen = candidates.front();
  log_conn(Level::Debug, conn_id, "app/router: balancer [" + balancer.tag + "] picks [" + chosen + "]");
  return chosen;
}

awaitable<Result<Outlet, std::string>> Dispatcher::open(std::uint64_t conn_id, const std::string& inbound_tag,
                                                        const Destination& destination) {
  if (live_.dropped()) co_return fail(std::string("connections are being dropped"));
  RouteTarget target = router_.route(inbound_tag, destination, conn_id);
  std::string tag = target.outbound_tag;
  if (tag.empty() && !target.balancer_tag.empty()) tag = balanced(*config_.find_balancer(target.balancer_tag), conn_id);
  if (tag.empty() && !config_.outbounds.empty()) tag = config_.outbounds.front().tag;
  const OutboundConfig* outbound = config_.find_outbound(tag);
  if (!outbound) co_return fail(std::string("no outbound"));
  log_conn(Level::Info, conn_id,
           "app/dispatcher: taking detour [" + tag + "] for [tcp:" + destination.text() + "] from inbound [" +
               inbound_tag + "]");
  auto tunnel = co_await dialer_.dial(*outbound, destination, conn_id, kAnswerLimit);
  if (!tunnel) co_return fail(std::move(tunnel).error());
  co_return Outlet{std::move(*tunnel), stats_.counters_for(tag)};
}

}  // namespace velmora::standin
