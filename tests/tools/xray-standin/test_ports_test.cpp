#include <gtest/gtest.h>

#include <set>

#include "support/loopback_client.hpp"
#include "support/ports.hpp"

namespace velmora::test {
namespace {

TEST(TestPorts, ReservedPortsAreDistinctFreeAndBelowTheEphemeralRange) {
  std::set<std::uint16_t> seen;
  for (int i = 0; i < 50; ++i) {
    const std::uint16_t port = test::reserve_port();
    EXPECT_TRUE(seen.insert(port).second) << port << " handed out twice";
    EXPECT_LT(port, 32768);
    EXPECT_TRUE(can_listen_on(port)) << port;
  }
}

TEST(TestPorts, ARefusingPortRefusesAndNobodyElseCanTakeIt) {
  test::RefusingPort refusing;
  EXPECT_FALSE(LoopbackClient(refusing.port()).connected());
  EXPECT_FALSE(can_listen_on(refusing.port()));
}

}  // namespace
}  // namespace velmora::test
