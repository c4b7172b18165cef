/*
 * Builds the network report of one fixed run and compares it byte for byte with a golden file. The
 * redaction filter is built from the built-in endpoints, a token, the share links and the home
 * folder. The test then checks directly that the token, a canary address and the home path were
 * removed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "diagnostics/nettest/report_redaction.hpp"
#include "diagnostics/nettest/report_text.hpp"

namespace velmora::nettest {
namespace {

// Given to the filter as the token to remove; it also appears in one general line.
constexpr const char* kToken = "golden-test-token-93f1c2";
// Appears only inside a core line of the first route and must not reach the report.
constexpr const char* kCanary = "198.51.100.23";

// Three servers: two by address and one by host name.
std::vector<std::string> links() {
  return {
      "vless://5f2a1e3c-8d4b-4c6a-9e7f-1a2b3c4d5e6f@203.0.113.10:8443?security=tls&sni=x.velmora.test"
      "&type=xhttp&path=%2Fx&fp=chrome#XHTTP",
      "vless://5f2a1e3c-8d4b-4c6a-9e7f-1a2b3c4d5e6f@cdn.velmora.test:443?security=tls&sni=cdn.velmora.test"
      "&type=xhttp&path=%2Fc&fp=firefox#CDN",
      "hy2://hysteria-secret-pass@203.0.113.11:443?sni=hy.velmora.test&pinSHA256=" + std::string(64, 'a') + "#HY"};
}

// One fixed run: three servers, five routes, core lines naming the servers, a foreign address, the
// test token and a path under the home folder.
NetTestResult fixed_run() {
  NetTestResult result;
  result.probe = ProbeState::Ok;
  result.outcome = Outcome::Works;
  // A fixed time and fixed facts keep the report the same on every run.
  result.at_ms = 1797292800123;
  result.routes = {
      {"XHTTP, port 8443",
       0,
       false,
       Stage::NoData,
       FailKind::Eof,
       812,
       {"2026/12/15 00:00:00 [Info] [11] app/dispatcher: taking detour [race-0] for [tcp:check.test:443]",
        "2026/12/15 00:00:00 [Warning] [11] failed to dial 203.0.113.10:8443 via " + std::string(kCanary) + ":8443"}},
      {"XHTTP via CDN, port 443", 1, false, Stage::NoTcp, FailKind::Refused, 40, {}},
      {"Hysteria, port 443", 2, false, Stage::Passed, std::nullopt, 230, {}},
      {"XHTTP, port 8443", 0, true, Stage::Passed, std::nullopt, 305, {}},
      {"XHTTP via CDN, port 443", 1, true, Stage::NoTcp, FailKind::Refused, 41, {}},
  };
  // The second line holds both a path under /home/tester and the token, so both kinds of redaction
  // apply to one line.
  result.general = {"Xray 26.1.31 (Xray, Penetrates Everything.) Custom (go1.22 linux/amd64)",
                    "reading /home/tester/.local/share/velmora/config.json with token " + std::string(kToken)};
  result.checks = {{"big website", true, std::nullopt, 120},
                   {"cloudflare", false, FailKind::Timeout, 5000},
                   {"other digitalocean", true, std::nullopt, 340},
                   {"our server port 80", true, FailKind::Refused, 12}};
  result.env = NetEnv{-3, "ethernet", false, "velmora", {"wireguard"}};
  return result;
}

TEST(NetworkReportGolden, OneFixedRunIsByteExactAndRedacted) {
  // Saved so the environment can be put back; an unset HOME is kept as an empty string.
  const char* saved_home = std::getenv("HOME");
  const std::string home_before = saved_home ? saved_home : "";
  ::setenv("HOME", "/home/tester", 1);
  ::unsetenv("USERPROFILE");
  // The filter takes the home folder when it is built. HOME can be put back before the report is
  // built, and the home path must still be removed.
  const ReportFilter filter = network_report_filter(built_in_endpoints(), kToken, links());
  ::setenv("HOME", home_before.c_str(), 1);

  const ReportFacts facts{"0.2.8", "linux", "Linux 6.1.0", "x86_64", "de", "26.1.31"};
  const std::string report = build_network_report(fixed_run(), facts, filter);

  // The folder comes from a compile definition. Binary mode keeps the bytes exact, and a missing
  // file reads as empty and fails the comparison.
  std::ifstream golden(VELMORA_NETTEST_GOLDEN_DIR "/network_report.txt", std::ios::binary);
  std::stringstream expected;
  expected << golden.rdbuf();
  EXPECT_EQ(report, expected.str());
  // These checks cover the redaction whatever the golden file holds.
  EXPECT_EQ(report.find(kCanary), std::string::npos);
  EXPECT_EQ(report.find(kToken), std::string::npos);
  EXPECT_EQ(report.find("/home/tester"), std::string::npos);
}

}  // namespace
}  // namespace velmora::nettest
