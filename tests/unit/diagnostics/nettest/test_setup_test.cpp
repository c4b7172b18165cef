#include <gtest/gtest.h>

#include "diagnostics/nettest/test_setup.hpp"

namespace velmora::nettest {
namespace {
using namespace std::chrono_literals;

// The limits the product runs with: a test shortens them, so nothing else would notice a change.
TEST(NetTestLimits, TheProductsOwn) {
  const NetTestLimits limits;
  EXPECT_EQ(limits.slot_wait, 60s);
  EXPECT_EQ(limits.service_probe, 4s);
  EXPECT_EQ(limits.server_probe, 5s);
  EXPECT_EQ(limits.https_floor, 100ms);
  EXPECT_EQ(limits.data_request, 10s);
  EXPECT_EQ(limits.core_end, 300ms);
}

}  // namespace
}  // namespace velmora::nettest
