#include "connection/connection_views.hpp"

#include <gtest/gtest.h>

#include "connection/xray_outputs.hpp"
#include "runtime/runtime.hpp"
#include "support/fake_panel.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;

TEST(HybridRail, NamesTheRailThatCarriedMostSinceTheLastLook) {
  struct Look {
    std::uint64_t proxy0;
    std::uint64_t proxy1;
    std::optional<std::string> rail;
  };
  // Cumulative downlink counters at each look after a connect.
  const Look looks[] = {
      {0, 0, std::nullopt},               // nothing yet
      {1000, 40000, "hysteria"},          // 39,000 more on Hysteria
      {11000, 40000, "hysteria"},         // 10,000 on Reality is light traffic: the answer stays
      {61000, 90000, "reality"},          // 50,000 on each: a tie goes to Reality
      {61000 + 32767, 90000, "reality"},  // just under the threshold
      {61000 + 32767, 90000 + 32768, "hysteria"},
      {0, 0, "hysteria"},  // counters reset: no growth, answer kept
      {40000, 0, "reality"},
  };
  HybridRail rail;
  for (std::size_t i = 0; i < std::size(looks); ++i)
    EXPECT_EQ(update_hybrid_rail(rail, looks[i].proxy0, looks[i].proxy1), looks[i].rail) << "look " << i;
}

TEST(TrafficRates, ComparesOnlyReadingsOfTheSameCore) {
  const auto t0 = std::chrono::steady_clock::time_point(100s);
  const TrafficSample first{1000, 500, t0, 7};
  struct Case {
    const char* name;
    std::optional<TrafficSample> previous;
    TrafficSample now;
    std::optional<std::pair<double, double>> rates;
  };
  const Case cases[] = {
      {"first reading", std::nullopt, first, std::nullopt},
      {"two seconds later", first, {2001000, 200500, t0 + 2s, 7}, std::pair{1000000.0, 100000.0}},
      {"half a second later", first, {2000, 500, t0 + 500ms, 7}, std::pair{2000.0, 0.0}},
      {"another core's counters", first, {50, 10, t0 + 1s, 8}, std::nullopt},
      {"counters went down", first, {999, 600, t0 + 1s, 7}, std::pair{0.0, 0.0}},
      {"clock did not move", first, {5000, 900, t0, 7}, std::pair{0.0, 0.0}},
  };
  for (const auto& c : cases) {
    auto rates = traffic_rates(c.previous, c.now);
    ASSERT_EQ(rates.has_value(), c.rates.has_value()) << c.name;
    if (!rates) continue;
    EXPECT_DOUBLE_EQ(rates->down_bps, c.rates->first) << c.name;
    EXPECT_DOUBLE_EQ(rates->up_bps, c.rates->second) << c.name;
  }
}

// The views read the core's metrics as the debug monitor does, strictly: a body nested without end is
// refused at the depth limit rather than built in memory whole.
TEST(XrayMetrics, TheViewsReadTheDocumentStrictly) {
  test::FakePanel core(std::nullopt);
  runtime::Runtime runtime{2, 1};
  const auto read = [&](std::string body) {
    core.on("/debug/vars", test::PanelReply::json(std::move(body)));
    return runtime.block_on(read_xray_metrics(runtime.executor(), core.port()));
  };
  const std::string document = R"({"stats":{"outbound":{"proxy":{"downlink":5}}}})";
  EXPECT_EQ(read(document), json::parse(document));
  const std::size_t deep = max_json_depth + 1;
  EXPECT_EQ(read(std::string(deep, '[') + std::string(deep, ']')), std::nullopt) << "nested too deep";
  EXPECT_EQ(read(R"({"stats":{},"stats":{}})"), std::nullopt) << "a key given twice";
  EXPECT_EQ(parse_xray_metrics(std::string(16 * 1024 * 1024, '[')), std::nullopt);
}

}  // namespace
}  // namespace velmora
