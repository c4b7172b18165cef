/*
 * Tests read_system_proxy, which reads the proxy enable flag and server from the internet settings
 * key of a registry, and proxy_state, which uses that reading and the app's own address to say
 * "off", "velmora" or "other". The fixture keeps the registry in a JSON file inside a fresh
 * temporary folder, so each test starts with no values.
 */
#include <gtest/gtest.h>

#include "diagnostics/nettest/system_proxy_reading.hpp"
#include "platform/registry.hpp"
#include "support/temp_dir.hpp"

namespace velmora::nettest {
namespace {
using platform::RegType;
using platform::RegValue;

constexpr std::string_view kOurs = "127.0.0.1:1081";

class SystemProxyReading : public ::testing::Test {
 protected:
  test::TempDir dir;
  platform::Registry reg{dir.path() / "registry.json"};
  void set(const char* name, RegValue value) { ASSERT_TRUE(reg.set(platform::kInternetSettingsKey, name, value).ok()); }
};

TEST_F(SystemProxyReading, MissingValuesReadAsOffAndEmpty) {
  // A server without an enable flag still reads as not enabled, and proxy_state then says off.
  EXPECT_EQ(read_system_proxy(reg), (ProxyReading{false, ""}));
  set("ProxyServer", RegValue::text("127.0.0.1:1081"));
  EXPECT_EQ(read_system_proxy(reg), (ProxyReading{false, "127.0.0.1:1081"}));
  EXPECT_EQ(proxy_state(read_system_proxy(reg), kOurs), "off");
}

// The big-endian bytes 0, 0, 0, 1 read as 1, and a per-protocol list whose entries are the app's
// address counts as the app's own.
TEST_F(SystemProxyReading, ABigEndianOneCountsAsEnabled) {
  set("ProxyEnable", RegValue{RegType::DwordBigEndian, {0, 0, 0, 1}});
  set("ProxyServer", RegValue::text("http=127.0.0.1:1081;https=127.0.0.1:1081"));
  EXPECT_EQ(read_system_proxy(reg), (ProxyReading{true, "http=127.0.0.1:1081;https=127.0.0.1:1081"}));
  EXPECT_EQ(proxy_state(read_system_proxy(reg), kOurs), "velmora");
}

// One value of the wrong type makes the whole reading absent, and an absent reading counts as off.
TEST_F(SystemProxyReading, AValueOfTheWrongTypeMakesTheReadingAbsent) {
  set("ProxyEnable", RegValue::text("1"));
  EXPECT_EQ(read_system_proxy(reg), std::nullopt);
  EXPECT_EQ(proxy_state(std::nullopt, kOurs), "off");
  set("ProxyEnable", RegValue::dword(1));
  set("ProxyServer", RegValue::dword(1));
  EXPECT_EQ(read_system_proxy(reg), std::nullopt);
}

TEST_F(SystemProxyReading, AnotherProxyIsOther) {
  set("ProxyEnable", RegValue::dword(1));
  set("ProxyServer", RegValue::text("127.0.0.1:8080"));
  EXPECT_EQ(proxy_state(read_system_proxy(reg), kOurs), "other");
  // The same reading says "velmora" once the compared address is its server, so the check follows
  // the given address.
  EXPECT_EQ(proxy_state(read_system_proxy(reg), "127.0.0.1:8080"), "velmora");
  set("ProxyEnable", RegValue::dword(2));
  // An enable value of 2 reads as off.
  EXPECT_EQ(proxy_state(read_system_proxy(reg), kOurs), "off");
}

}  // namespace
}  // namespace velmora::nettest
