/*
 * Tests the text side of the network test: ReportFilter hides user folders in Unix, macOS and
 * Windows spellings and then runs a caller-given redaction, and build_network_report turns a
 * NetTestResult, ReportFacts and such a filter into a title, header lines, per-route blocks and a
 * JSON data line. The local filter() supplies a redaction that hides one address as [ip] and one
 * site name as [site], so the tests can see how the report's own steps act on redacted text. Ports
 * after a hidden address are dropped, titles are cut by characters after filtering, and the report
 * stays within kReportLimit.
 */
#include <gtest/gtest.h>

#include "diagnostics/nettest/report_filter.hpp"
#include "diagnostics/nettest/report_text.hpp"

namespace velmora::nettest {
namespace {

// Each search resumes just after the inserted text (at + to.size()), so text inside a replacement
// is never searched again.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Stands in for the redaction: hides one address and one site name.
ReportFilter filter(std::optional<std::string> home = std::nullopt) {
  // The address is replaced before the site name, on a copy of the text; the home folder goes to
  // ReportFilter unchanged.
  return ReportFilter(std::move(home), [](std::string_view text) {
    return replace_all(replace_all(std::string(text), "203.0.113.9", "[ip]"), "hidden.example", "[site]");
  });
}

// A folder name with a space is taken whole when a separator follows it, as in the bob smith row,
// while a name followed by plain words ends at the space. The last unchanged rows are near misses:
// a doubled slash after home, "/homes" and a drive with no separator. Only digits after "[ip]:"
// are dropped, so "[ip]:x" stays.
TEST(ReportFilter, HidesUserFoldersAndThePortsOfHiddenAddresses) {
  const ReportFilter f = filter("/home/alice");
  const std::pair<const char*, const char*> table[] = {
      {"read //HOME/Alice//xray/config.json", "read [user]//xray/config.json"},
      {"open /home/bob/.config/x", "open [user]/.config/x"},
      {"C:\\Users\\carol\\AppData\\x", "[user]\\AppData\\x"},
      {"at /home/dave", "at [user]"},
      {"C:/USERS//eve/x and d:\\users\\Frank", "[user]/x and [user]"},
      {"/Users/bob smith/Library", "[user]/Library"},
      {"see /home/bob and more\nnext /home/carl/", "see [user] and more\nnext [user]/"},
      {"/home//x /homes/x C:users\\x", "/home//x /homes/x C:users\\x"},
      {"dial 203.0.113.9:443 and 10.0.0.1:443", "dial [ip] and 10.0.0.1:443"},
      {"[ip]:x [ip]:80[ip]:8080", "[ip]:x [ip][ip]"},
      {"sni hidden.example", "sni [site]"},
  };
  // Streaming the input makes a failing row name itself.
  for (const auto& [text, filtered] : table) EXPECT_EQ(f(text), filtered) << text;
}

// Runs of separators are read once: a backtracking search spent seconds on 16,000 slashes.
TEST(ReportFilter, LongRunsOfSeparatorsStayOrShrinkToOneFolder) {
  const ReportFilter f = filter("/home/alice");
  const std::string slashes(16000, '/');
  const std::string backslashes(16000, '\\');
  // A bare run holds no user folder, so it comes back unchanged.
  EXPECT_EQ(f(slashes), slashes);
  // The runs before and between "home" and "alice" fold into [user]; the run after the name is
  // kept.
  EXPECT_EQ(f("x" + slashes + "home" + slashes + "alice" + slashes + "y"), "x[user]" + slashes + "y");
  // "Users" with no folder name after it is not a user folder, so nothing changes.
  EXPECT_EQ(f("C:" + backslashes + "Users" + backslashes), "C:" + backslashes + "Users" + backslashes);
  EXPECT_EQ(f("C:" + backslashes + "Users" + backslashes + "bob"), "[user]");
  // A 16,000-letter name followed by a space and a run of slashes is taken together with the
  // space, as in the bob smith row.
  EXPECT_EQ(f("/home/" + std::string(16000, 'a') + " " + slashes), "[user]" + slashes);
  EXPECT_EQ(f("/home/" + std::string(16000, 'a') + " b"), "[user] b");
}

// The home folder is matched as plain text: "." and "+" are not pattern characters, so "aXb+c"
// does not match "a.b+c".
TEST(ReportFilter, TakesTheHomeFolderLiterally) {
  const ReportFilter f = filter("/home/a.b+c");
  EXPECT_EQ(f("x /home/a.b+c/y"), "x [user]/y");
  EXPECT_EQ(f("x /srv/aXb+c/y"), "x /srv/aXb+c/y");
}

TEST(CheckLine, RefusedPort80StillReadsReachable) {
  // The ok flag decides the wording: a Refused kind on a reachable row is not printed, and a
  // failure with no kind reads "failed".
  EXPECT_EQ(check_line({"our server port 80", true, FailKind::Refused, 4}), "our server port 80: reachable (4 ms)\n");
  EXPECT_EQ(check_line({"cloudflare", false, FailKind::Timeout, 5000}),
            "cloudflare: not reachable, timeout (5000 ms)\n");
  EXPECT_EQ(check_line({"cloudflare", false, std::nullopt, 1}), "cloudflare: not reachable, failed (1 ms)\n");
}

TEST(UtcStamp, WritesMillisecondsAndOldDates) {
  // The argument is milliseconds since the epoch; the last three digits become the fraction after
  // the seconds.
  EXPECT_EQ(utc_stamp(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(utc_stamp(1765756800123), "2025-12-15T00:00:00.123Z");
}

// The fields are, in order: app version, os, os version, architecture, language and an empty xray
// version, which the header prints as "xray ?".
ReportFacts facts() { return {"0.2.8", "linux", "Linux 6.1", "x86_64", "en", ""}; }

RouteResult route(std::string label, bool split, Stage stage, std::optional<FailKind> kind,
                  std::vector<std::string> log = {}) {
  // route_index is 0 and ms is 7, so every block header built from these routes ends "in 7 ms".
  return RouteResult{std::move(label), 0, split, stage, kind, 7, std::move(log)};
}

TEST(NetworkReport, WithoutRoutesOrChecks) {
  NetTestResult result;
  result.env = NetEnv{0, "", false, "", {}};
  // With no probe, outcome or at_ms set, the title reads uncertain, the account unknown and the
  // stamp the epoch. The data line sorts its keys alphabetically, including inside env.
  EXPECT_EQ(build_network_report(result, facts(), filter()),
            "velmora network test: uncertain \u00b7 linux\n"
            "app 0.2.8 \u00b7 Linux 6.1 x86_64 \u00b7 xray ? \u00b7 language en\n"
            "test account: unknown \u00b7 1970-01-01T00:00:00.000Z\n"
            "== This computer ==\n"
            "clock: right\nconnection: unknown\nIPv6: no\nsystem proxy: off\nother VPNs: none\n"
            R"(data: {"app":"0.2.8","arch":"x86_64","checks":[],"env":{"clock_offset_s":0,"ipv6":false,"link":"",)"
            R"("other_vpns":[],"proxy":""},"lang":"en","os":"linux","os_version":"Linux 6.1","outcome":"uncertain",)"
            R"("probe":"unknown","routes":[],"v":1,"xray":""})"
            "\n");
}

TEST(NetworkReport, SummarisesGroupsAndPrintsEachRoutesBlock) {
  NetTestResult result;
  result.probe = ProbeState::Ok;
  result.outcome = Outcome::Works;
  result.routes = {route("XHTTP, port 8443", false, Stage::NoData, std::nullopt, {"dial 203.0.113.9:8443"}),
                   route("XHTTP via CDN, port 443", false, Stage::NoTcp, FailKind::Refused),
                   route("XHTTP, port 8443", true, Stage::Passed, std::nullopt)};
  result.checks = {{"cloudflare", true, std::nullopt, 9}};
  result.general = {"Xray 26.1.31 started"};
  result.env = NetEnv{12, "wifi", true, "velmora", {"tap", "other"}};
  const std::string report = build_network_report(result, facts(), filter());
  // Routes with the same label form one group: the plain and split 8443 routes print once as
  // passed because the split one passed.
  EXPECT_TRUE(report.starts_with("velmora network test: works \u00b7 linux \u00b7 XHTTP 8443 passed, CDN no_tcp\n"));
  // A list of checks without a port 80 entry prints that line as "not checked".
  EXPECT_NE(report.find("== Checks ==\ncloudflare: reachable (9 ms)\nour server port 80: not checked\n"),
            std::string::npos);
  EXPECT_NE(
      report.find("clock: 12 s behind\nconnection: wifi\nIPv6: works\nsystem proxy: velmora\nother VPNs: tap, other\n"),
      std::string::npos);
  // The log line loses the hidden address and its port, the split route gets ", split hello", a
  // failure kind appears in parentheses, and general lines come under their own heading before the
  // data line.
  EXPECT_NE(report.find("== XHTTP, port 8443: no_data in 7 ms ==\ndial [ip]\n"
                        "== XHTTP via CDN, port 443: no_tcp (refused) in 7 ms ==\n"
                        "== XHTTP, port 8443, split hello: passed in 7 ms ==\n"
                        "== Other Xray lines ==\nXray 26.1.31 started\ndata: "),
            std::string::npos);
  result.env.clock_offset_s = -7;
  EXPECT_NE(build_network_report(result, facts(), filter()).find("clock: 7 s ahead\n"), std::string::npos);
}

TEST(NetworkReport, CutsTheTitleByCharactersAfterFiltering) {
  const std::string head = "velmora network test: blocked \u00b7 linux \u00b7 ";
  // The title limit is 240 characters, not bytes, so the two-byte dots count once each.
  const std::size_t head_chars = head.size() - 2;  // two middle dots of two bytes each
  auto title_of = [&](const std::string& label) {
    NetTestResult result;
    result.outcome = Outcome::Blocked;
    result.routes = {route(label, false, Stage::NoTcp, FailKind::Timeout)};
    const std::string report = build_network_report(result, facts(), filter());
    return report.substr(0, report.find('\n'));
  };
  // " no_tcp" follows the label: 7 characters.
  const std::string exact(240 - head_chars - 7, 'x');
  EXPECT_EQ(title_of(exact), head + exact + " no_tcp");
  const std::string over = exact + "y";
  // A label one character over makes 241 characters, so the title is cut to 239 and ends with an
  // ellipsis: "no_tcp" becomes "no_t…".
  EXPECT_EQ(title_of(over), head + exact + "y no_t\u2026");
  // A site name that redaction shortens leaves the title uncut.
  const std::string hidden = std::string(240 - head_chars - 7 - 14, 'x') + "hidden.example" + "zzzz";
  // Unfiltered, this title would be 244 characters; [site] is 8 characters shorter than the
  // 14-character name, leaving 236, so nothing is cut.
  EXPECT_EQ(title_of(hidden), head + std::string(240 - head_chars - 21, 'x') + "[site]zzzz no_tcp");
}

TEST(NetworkReport, StaysWithinTheLimitAndEndsEveryLine) {
  NetTestResult result;
  for (int r = 0; r < 30; ++r) {
    std::vector<std::string> log;
    for (int i = 0; i < 60; ++i)
      log.push_back("line " + std::to_string(i) + " of route " + std::to_string(r) + " " + std::string(40, 'z'));
    // Thirty routes of sixty long lines each, with every odd route split, give far more log than
    // the report can hold.
    result.routes.push_back(route("Vision, port 443", r % 2 == 1, Stage::NoData, FailKind::Eof, std::move(log)));
  }
  const std::string report = build_network_report(result, facts(), filter());
  EXPECT_LE(report.size(), kReportLimit);
  // Even when cut, the report still ends with the closing brace of the data line, has no empty
  // line, and keeps the split routes' headers.
  EXPECT_TRUE(report.ends_with("}\n"));
  EXPECT_EQ(report.find("\n\n"), std::string::npos);
  EXPECT_NE(report.find("== Vision, port 443, split hello: no_data (eof) in 7 ms ==\n"), std::string::npos);
}

}  // namespace
}  // namespace velmora::nettest
