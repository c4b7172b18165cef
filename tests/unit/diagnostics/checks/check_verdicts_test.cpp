/*
 * Tests the pure verdict functions that turn measured facts into Check records. Each record has an
 * id, a state of ok, warn or bad, and a detail text. The facts cover clock offset, the system
 * proxy reading, other VPN adapters, the panel account, direct internet reach, the session
 * heartbeat and port reachability, and one test covers the JSON form of the checks.
 */
#include "diagnostics/checks/check_verdicts.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace std::chrono_literals;

// The detail is streamed on a state mismatch, so a failing case shows the whole verdict.
void expect_check(const Check& check, const char* id, const char* state, const std::string& detail) {
  EXPECT_EQ(check.id, id);
  EXPECT_EQ(check.state, state) << check.detail;
  EXPECT_EQ(check.detail, detail);
}

TEST(CheckVerdicts, Clock) {
  struct Case {
    std::optional<std::int64_t> offset;
    const char* state;
    const char* detail;
  };
  // The cases set the bands: within 30 s either way is ok, 31 to 300 s is a warning to set the
  // clock, and -301 s is bad. No reply is a warning, and the lowest int64 still prints exactly.
  const Case cases[] = {
      {std::nullopt, "warn", "couldn't compare (no internet reply)"},
      {0, "ok", "+0 s from internet time"},
      {30, "ok", "+30 s from internet time"},
      {-30, "ok", "-30 s from internet time"},
      {31, "warn", "+31 s from internet time; set the clock automatically"},
      {300, "warn", "+300 s from internet time; set the clock automatically"},
      {-301, "bad", "-301 s from internet time: secure connections may fail"},
      {std::numeric_limits<std::int64_t>::min(), "bad",
       "-9223372036854775808 s from internet time: secure connections may fail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    expect_check(clock_check(c.offset), "clock", c.state, c.detail);
  }
}

TEST(CheckVerdicts, SystemProxy) {
  struct Case {
    bool should_be_ours;
    nettest::ProxyReading found;
    const char* state;
    const char* detail;
  };
  // Only an exact match counts as ours: a protocol prefix, a leading space or a disabled proxy is
  // bad when the proxy should be ours, while a disabled proxy is ok when it should not be.
  const Case cases[] = {
      {true, {true, "127.0.0.1:1081"}, "ok", "points at velmora"},
      {true, {true, "http=127.0.0.1:1081"}, "bad", "should point at velmora but is http=127.0.0.1:1081"},
      {true, {true, " 127.0.0.1:1081"}, "bad", "should point at velmora but is  127.0.0.1:1081"},
      {true, {false, "127.0.0.1:1081"}, "bad", "should point at velmora but is off"},
      {false, {false, "10.0.0.1:3128"}, "ok", "off"},
      {false,
       {true, "127.0.0.1:1081"},
       "bad",
       "still points at velmora while it isn't connected: reconnect, or turn it off in the system settings"},
      {false, {true, "10.0.0.1:3128"}, "warn", "another app set a proxy (10.0.0.1:3128)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    expect_check(proxy_check(c.found, c.should_be_ours, "127.0.0.1:1081"), "proxy", c.state, c.detail);
  }
}

TEST(CheckVerdicts, OtherVpnsFromTheAdapterList) {
  // Each line is a name, a bar and a description. Here the adapter is kept for its description,
  // and the plain Ethernet one is dropped.
  EXPECT_EQ(vpn_adapter_names("Ethernet | Intel(R) Ethernet Controller\r\nWi-Fi 2 | TAP-Windows Adapter V9\r\n"),
            std::vector<std::string>{"Wi-Fi 2"});
  // Blank lines and padded names are handled: wg0, tun0 and zt1 are kept, while eth0 and the
  // bridge are dropped.
  EXPECT_EQ(vpn_adapter_names("\n  wg0  | wireguard\ntun0\neth0 | e1000e\nzt1 | ZeroTier\nplain | bridge\n"),
            (std::vector<std::string>{"wg0", "tun0", "zt1"}));
  expect_check(vpn_check(""), "vpn", "ok", "none running");
  // The warning lists the VPN adapters found, in input order, joined by commas.
  expect_check(vpn_check("eth0 | e1000e\nwg0 | wireguard\ntun0 | tun\n"), "vpn", "warn",
               "also running: wg0, tun0 (can conflict; turn it off while using velmora)");
}

TEST(CheckVerdicts, Account) {
  auto account = [](std::string status) {
    account::Account a;
    a.status = std::move(status);
    return Result<account::Account>(a);
  };
  // Only active and on_hold pass; any other status, even an empty one, is bad.
  expect_check(account_check(account("active")), "panel", "ok", "panel answered: account active");
  expect_check(account_check(account("on_hold")), "panel", "ok", "panel answered: account on_hold");
  expect_check(account_check(account("expired")), "panel", "bad", "panel answered: account expired");
  expect_check(account_check(account("")), "panel", "bad", "panel answered: account ");
  // A panel that never answered is only a warning; one that answered with a refusal says so.
  const AppError silent = AppError::network("connection refused");
  // The detail carries the error's own message after a fixed prefix.
  expect_check(account_check(Result<account::Account>(silent)), "panel", "warn",
               "panel didn't answer: " + silent.message());
  for (const AppError& refusal : {AppError::token_not_found(), AppError::device_limit(), AppError::panel_http(403)}) {
    expect_check(account_check(Result<account::Account>(refusal)), "panel", "bad",
                 "panel refused: " + refusal.message());
  }
}

TEST(CheckVerdicts, TheRest) {
  expect_check(internet_ok(42ms), "internet", "ok", "works without the VPN (42 ms)");
  const std::string blocked = "can't reach the internet directly (normal if the kill switch is blocking it)";
  // A failed direct reach is only a warning when both flags are true; if either flag is false it
  // is bad.
  expect_check(internet_failed(true, true), "internet", "warn", blocked);
  expect_check(internet_failed(true, false), "internet", "bad", blocked);
  expect_check(internet_failed(false, true), "internet", "bad", blocked);
  // A heartbeat heard 9 s ago means running; 10 s, or no heartbeat at all, means not responding.
  expect_check(session_check(9s), "session", "ok", "session running (heard from 9 s ago)");
  expect_check(session_check(10s), "session", "bad", "session not responding");
  expect_check(session_check(std::nullopt), "session", "bad", "session not responding");
  // The id and the label are built from the port number, and the given description leads the
  // detail.
  const Check port = port_check(443, "XHTTP, port 443", false);
  EXPECT_EQ(port.label, "Port 443");
  expect_check(port, "port-443", "bad", "XHTTP, port 443 blocked or unreachable from this network");
  EXPECT_EQ(dump_compact(checks_to_json({port_check(8443, "Vision, port 8443", true)})),
            R"([{"id":"port-8443","label":"Port 8443","state":"ok","detail":"Vision, port 8443 reachable"}])");
  // An empty list serialises to an empty JSON array.
  EXPECT_EQ(dump_compact(checks_to_json({})), "[]");
}

}  // namespace
}  // namespace velmora
