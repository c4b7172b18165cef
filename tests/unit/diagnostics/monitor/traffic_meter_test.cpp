#include "diagnostics/monitor/traffic_meter.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace std::chrono_literals;

const auto t0 = TrafficMeter::TimePoint(1000s);

TEST(TrafficMeter, RatesAndTotalsAcrossACoreRestart) {
  TrafficMeter meter;
  Figures figures;
  meter.read(1000, 500, t0, figures);  // the base: no rate yet
  EXPECT_EQ(figures.down_bps, 0.0);
  EXPECT_EQ(figures.rx_total, 1000u);
  EXPECT_EQ(figures.tx_total, 500u);

  // The counters started again (a new core in the same connection): what they had is carried over.
  meter.read(200, 600, t0 + 1s, figures);
  EXPECT_DOUBLE_EQ(figures.down_bps, 1600.0);
  EXPECT_DOUBLE_EQ(figures.up_bps, 4800.0);
  EXPECT_EQ(figures.rx_total, 1200u);
  EXPECT_EQ(figures.tx_total, 1100u);

  // A reading right after the last one counts as 0.2 s.
  meter.read(1200, 600, t0 + 1s + 50ms, figures);
  EXPECT_DOUBLE_EQ(figures.down_bps, 40000.0);
  EXPECT_DOUBLE_EQ(figures.up_bps, 0.0);
  EXPECT_EQ(figures.rx_total, 2200u);
}

TEST(TrafficMeter, ANewConnectionIsMeasuredFromItsOwnFirstReading) {
  TrafficMeter meter;
  Figures figures;
  meter.read(5000, 5000, t0, figures);
  meter.restart();
  Figures fresh;
  // A long gap since the last reading of the old connection, and bytes the new core already counted:
  // neither may show as a rate.
  meter.read(800, 100, t0 + 60s, fresh);
  EXPECT_EQ(fresh.down_bps, 0.0);
  EXPECT_EQ(fresh.up_bps, 0.0);
  EXPECT_EQ(fresh.rx_total, 800u);
  EXPECT_EQ(fresh.tx_total, 100u);
  meter.read(1800, 100, t0 + 62s, fresh);
  EXPECT_DOUBLE_EQ(fresh.down_bps, 4000.0);
  EXPECT_EQ(fresh.rx_total, 1800u);
}

TEST(Figures, ZeroFiguresJson) {
  EXPECT_EQ(
      dump_compact(Figures{}.to_json()),
      R"({"down_bps":0.0,"up_bps":0.0,"rx_total":0,"tx_total":0,"latency_ms":null,"clock_offset_s":null,"xray_mem":null})");
}

}  // namespace
}  // namespace velmora
