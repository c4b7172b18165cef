#include <gtest/gtest.h>

#include "connection/output_lines.hpp"
#include "connection/xray_launch.hpp"
#include "connection/xray_outputs.hpp"

namespace velmora {
namespace {

TEST(OutputLines, LinesAndCharactersSplitBetweenReadsComeOutWhole) {
  OutputLines lines;
  EXPECT_EQ(lines.feed("2026/01/02 03:04:05 [Warning] caf"), "");
  EXPECT_EQ(lines.feed("\xC3"), "");
  EXPECT_EQ(lines.feed("\xA9\r\nsecond"), "2026/01/02 03:04:05 [Warning] caf\xC3\xA9\r\n");
  EXPECT_EQ(lines.feed(" line\nthird "), "second line\n");
  EXPECT_EQ(lines.finish(), "third ");
  EXPECT_EQ(lines.finish(), "");
}

TEST(OutputLines, IllFormedBytesAreReplaced) {
  OutputLines lines;
  EXPECT_EQ(lines.feed("a\xFF"
                       "b\n"),
            "a\xEF\xBF\xBD"
            "b\n");
  EXPECT_EQ(lines.feed("\xE2\x82"), "");
  EXPECT_EQ(lines.finish(), "\xEF\xBF\xBD");
}

// A core that writes megabytes without a line feed: the line keeps its start, the held text stays
// bounded, and feeding it piece by piece stays cheap (held text rescanned per piece would not end).
TEST(OutputLines, AnOverlongLineKeepsItsStart) {
  constexpr std::size_t limit = OutputLines::line_limit;
  struct Case {
    const char* name;
    std::string head;  // what the line starts with, before the filler
    std::string kept;  // what comes out of it
  };
  const std::string filler(limit - 1, 'x');
  const Case cases[] = {
      {"plain", "", std::string(limit, 'x')},
      // A two-byte character across the limit is left out whole rather than cut in half.
      {"character across the limit", filler, filler},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutputLines lines;
    std::string head = c.head;
    if (!head.empty()) head += "\xC3\xA9";
    EXPECT_EQ(lines.feed(head), "");
    const std::string chunk(61, 'x');
    for (std::size_t fed = 0; fed < 8 * 1024 * 1024; fed += chunk.size()) ASSERT_EQ(lines.feed(chunk), "");
    EXPECT_EQ(lines.feed("tail\nnext line\nrest"), c.kept + "\nnext line\n");
    EXPECT_EQ(lines.finish(), "rest");
  }
  OutputLines lines;
  EXPECT_EQ(lines.feed(std::string(3 * limit, 'y')), "");
  EXPECT_EQ(lines.finish(), std::string(limit, 'y'));
}

// A replacement character takes three bytes where the bad byte took one: the limit holds for the
// replaced text, with or without the line feed.
TEST(OutputLines, AReplacedLineIsCutToTheLimit) {
  constexpr std::size_t limit = OutputLines::line_limit;
  const std::string replacement = "\xEF\xBF\xBD";
  std::string kept;
  for (std::size_t i = 0; i < limit / 3; ++i) kept += replacement;
  const std::string bad(limit / 3 + 1, '\xFF');

  OutputLines ended;
  EXPECT_EQ(ended.feed(bad + "\nnext\n"), kept + "\nnext\n");
  OutputLines unended;
  EXPECT_EQ(unended.feed(bad), "");
  EXPECT_EQ(unended.finish(), kept);
  OutputLines under;
  EXPECT_EQ(under.feed("ab" + std::string(limit / 3 - 1, '\xFF') + "\n"), "ab" + kept.substr(3) + "\n")
      << "a line that fits once replaced is kept whole";
}

TEST(LineCapture, KeepsTheFirst4000LinesOfTheLaunch) {
  LineCapture capture;
  capture.append(" one \r\n\n");
  std::string many;
  for (int i = 2; i <= 4005; ++i) many += std::to_string(i) + "\n";
  capture.append(many);
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 4000u);
  EXPECT_EQ(lines.front(), "one");
  EXPECT_EQ(lines.back(), "4000");
}

TEST(CoreExitReason, SaysWhetherTheCoreGaveACode) {
  EXPECT_EQ(core_exit_reason({23, 0}), "xray exited, code Some(23)");
  EXPECT_EQ(core_exit_reason({0, 0}), "xray exited, code Some(0)");
  EXPECT_EQ(core_exit_reason({std::nullopt, 9}), "xray exited, code None");
}

TEST(XrayStat, SumsTheProxyOutboundsOnly) {
  struct Case {
    const char* document;
    std::uint64_t downlink;
  };
  const Case cases[] = {
      {R"({"stats":{"outbound":{"proxy":{"downlink":5,"uplink":1},"direct":{"downlink":100}}}})", 5},
      {R"({"stats":{"outbound":{"proxy-0":{"downlink":5},"proxy-1":{"downlink":7},"proxy-12":{"downlink":1}}}})", 13},
      // A tag must be at least five bytes and begin with "proxy".
      {R"({"stats":{"outbound":{"prox":{"downlink":5},"xproxy":{"downlink":5},"Proxy":{"downlink":5}}}})", 0},
      // Values that are not non-negative integers count 0.
      {R"({"stats":{"outbound":{"proxy-0":{"downlink":-3},"proxy-1":{"downlink":2.5},"proxy-2":{"downlink":"9"},
           "proxy-3":{},"proxy-4":7,"proxy-5":{"downlink":18446744073709551615}}}})",
       18446744073709551615u},
      {R"({"stats":{}})", 0},
      {R"({"stats":{"outbound":[]}})", 0},
      {R"({"stats":[]})", 0},
      {R"([1,2])", 0},
      {R"({"memstats":{"Alloc":1}})", 0},
  };
  for (const auto& c : cases) {
    json document = json::parse(c.document);
    EXPECT_EQ(xray_stat(document, "downlink"), c.downlink) << c.document;
  }
  json both = json::parse(R"({"stats":{"outbound":{"proxy":{"downlink":5,"uplink":11}}}})");
  EXPECT_EQ(xray_stat(both, "uplink"), 11u);
}

TEST(XrayMemory, ReadsAllocWhenItIsANonNegativeInteger) {
  EXPECT_EQ(xray_memory(json::parse(R"({"memstats":{"Alloc":123,"Sys":9}})")), 123u);
  EXPECT_EQ(xray_memory(json::parse(R"({"memstats":{"Alloc":-1}})")), std::nullopt);
  EXPECT_EQ(xray_memory(json::parse(R"({"stats":{}})")), std::nullopt);
}

TEST(CoreVersion, FromTheStartedLineAndFromAnyLine) {
  EXPECT_EQ(started_core_version("core: Xray 26.1.31 started"), "26.1.31");
  EXPECT_EQ(started_core_version("core: Xray  started"), "");
  EXPECT_EQ(started_core_version("core: Xray started"), std::nullopt);
  EXPECT_EQ(started_core_version("core: Xray 26.1.31 started later"), std::nullopt);

  EXPECT_EQ(xray_version_in("Xray 26.1.31 (Xray, Penetrates Everything.) Custom"), "26.1.31");
  EXPECT_EQ(xray_version_in("2026/01/02 03:04:05 [Warning] core: Xray 1.8.24 started"), "1.8.24");
  EXPECT_EQ(xray_version_in("Xray 26.1 then Xray 3.4.5"), "3.4.5");
  EXPECT_EQ(xray_version_in("Xray 26.1.x"), std::nullopt);
  EXPECT_EQ(xray_version_in("xray 26.1.31"), std::nullopt);
  EXPECT_EQ(xray_version_in("Xray 10.20.30.40"), "10.20.30");
}

}  // namespace
}  // namespace velmora
