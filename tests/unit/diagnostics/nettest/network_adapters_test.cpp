/*
 * Builds a fake system folder and checks that read_network_adapters finds the adapter of the
 * default route and every adapter. link_scan_output renders the result as "MEDIA"/"UP" text that
 * parse_link_scan reads back, and up_adapters_output renders it as "name | description" lines. An
 * empty root gives no adapters. A last test runs the system resolver on a literal address and on
 * localhost.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "diagnostics/nettest/link_scan.hpp"
#include "platform/network_adapters.hpp"
#include "platform/resolver.hpp"
#include "support/temp_dir.hpp"

namespace velmora::platform {
namespace {
namespace fs = std::filesystem;

// A folder shaped like /proc/net/route and /sys/class/net with a few adapters of each kind.
class FakeSystem : public ::testing::Test {
 protected:
  test::TempDir root;

  // Creates the parent folders first, so any relative path under the root can be written.
  void write(const fs::path& relative, const std::string& text) {
    fs::create_directories((root.path() / relative).parent_path());
    std::ofstream(root.path() / relative) << text;
  }
  // Writes one adapter's attribute files with a trailing line feed each. A test writes uevent
  // again later to add a DEVTYPE line.
  void adapter(const std::string& name, int index, int type, const std::string& state, const std::string& flags) {
    const fs::path dir = fs::path("sys/class/net") / name;
    write(dir / "ifindex", std::to_string(index) + "\n");
    write(dir / "type", std::to_string(type) + "\n");
    write(dir / "operstate", state + "\n");
    write(dir / "flags", flags + "\n");
    write(dir / "uevent", "INTERFACE=" + name + "\n");
  }
  // Links device/driver to a folder named after the driver. The target's name is the text that
  // appears in parentheses in the description, as in "(e1000e)".
  void physical(const std::string& name, const std::string& driver) {
    const fs::path device = root.path() / "sys/devices" / name;
    fs::create_directories(device / "driver_target" / driver);
    fs::create_directories(root.path() / "sys/class/net" / name / "device");
    fs::create_directory_symlink(device / "driver_target" / driver,
                                 root.path() / "sys/class/net" / name / "device" / "driver");
  }

  // lo, eth0, wlan0, wg0, tun0, the down tap1 and the program's own "velmora" adapter. wlan0 and
  // wg0 are told apart by DEVTYPE in uevent, and tun0, tap1 and velmora by tun_flags. The route
  // table has three lines with an all-zero destination, and the scan has to choose eth0.
  void SetUp() override {
    adapter("lo", 1, 772, "unknown", "0x9");
    adapter("eth0", 2, 1, "up", "0x1003");
    physical("eth0", "e1000e");
    adapter("wlan0", 3, 1, "up", "0x1003");
    physical("wlan0", "iwlwifi");
    write("sys/class/net/wlan0/uevent", "DEVTYPE=wlan\nINTERFACE=wlan0\n");
    adapter("wg0", 4, 65534, "unknown", "0x10c1");
    write("sys/class/net/wg0/uevent", "DEVTYPE=wireguard\nINTERFACE=wg0\n");
    adapter("tun0", 5, 65534, "unknown", "0x10d1");
    write("sys/class/net/tun0/tun_flags", "0x1001\n");
    adapter("tap1", 6, 1, "down", "0x1002");
    write("sys/class/net/tap1/tun_flags", "0x1002\n");
    adapter("velmora", 7, 65534, "unknown", "0x10d1");
    write("sys/class/net/velmora/tun_flags", "0x1001\n");
    write("proc/net/route",
          "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
          "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
          "eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
          "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
          "tun0\t00000000\t00000000\t0002\t0\t0\t0\t00000000\t0\t0\t0\n");
  }
};

TEST_F(FakeSystem, TheScanNamesTheDefaultRoutesMediaAndEveryAdapterUpButOurs) {
  const NetworkAdapters found = read_network_adapters(root.path());
  // eth0 is both the first default line and the one with the lowest metric, so the table does not
  // show which rule picks it.
  EXPECT_EQ(found.default_route, "eth0");
  // The MEDIA line comes from eth0. lo, tap1 and velmora are absent, and the rest follow in index
  // order.
  EXPECT_EQ(link_scan_output(found),
            "MEDIA 802.3 802_3\n"
            "UP Ethernet adapter (e1000e)\n"
            "UP Wireless LAN adapter (iwlwifi)\n"
            "UP WireGuard Tunnel wg0\n"
            "UP Linux TUN Adapter tun0\n");
  EXPECT_EQ(up_adapters_output(found),
            "eth0 | Ethernet adapter (e1000e)\n"
            "wlan0 | Wireless LAN adapter (iwlwifi)\n"
            "wg0 | WireGuard Tunnel wg0\n"
            "tun0 | Linux TUN Adapter tun0\n");
  const nettest::LinkScan scan = nettest::parse_link_scan(link_scan_output(found));
  EXPECT_EQ(scan.link, "ethernet");
  // Reading the rendered text back gives "ethernet", and only the two tunnels count as other VPNs.
  EXPECT_EQ(nettest::other_vpns(scan.up_adapters), (std::vector<std::string>{"wireguard", "tun"}));
}

TEST_F(FakeSystem, AWirelessDefaultRouteReadsAsWifiAndNoRouteAsUnknown) {
  write("proc/net/route",
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n"
        "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\n");
  EXPECT_EQ(nettest::parse_link_scan(link_scan_output(read_network_adapters(root.path()))).link, "wifi");
  // A table with only its header gives no default route, and the MEDIA line is left with empty
  // fields that parse_link_scan reads as "unknown".
  write("proc/net/route", "Iface\tDestination\n");
  const NetworkAdapters found = read_network_adapters(root.path());
  EXPECT_EQ(found.default_route, std::nullopt);
  EXPECT_TRUE(link_scan_output(found).starts_with("MEDIA  \n"));
}

TEST(ReadNetworkAdapters, AMissingSystemGivesNothing) {
  test::TempDir empty;
  const NetworkAdapters found = read_network_adapters(empty.path());
  EXPECT_TRUE(found.adapters.empty());
  // The MEDIA line is written even when nothing was found, but the up list is empty.
  EXPECT_EQ(link_scan_output(found), "MEDIA  \n");
  EXPECT_EQ(up_adapters_output(found), "");
}

TEST(SystemResolver, TakesLiteralsAsTheyAreAndResolvesLocalhost) {
  // Uses the real system resolver. An IPv6 literal comes back unchanged, and localhost gives a
  // loopback address first.
  auto v6 = system_resolver()->resolve("::1");
  ASSERT_TRUE(v6.ok());
  EXPECT_EQ(v6->front().to_string(), "::1");
  auto local = system_resolver()->resolve("localhost");
  ASSERT_TRUE(local.ok());
  EXPECT_TRUE(local->front().is_loopback());
}

}  // namespace
}  // namespace velmora::platform
