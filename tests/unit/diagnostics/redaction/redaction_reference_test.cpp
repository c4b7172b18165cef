// The scanners against a backtracking regex engine with Unicode classes (ICU), the definition they
// must agree with, on many short random texts built from the characters the patterns care about.
#include <gtest/gtest.h>
#include <unicode/uregex.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "diagnostics/redaction/patterns.hpp"

namespace velmora::redaction {
namespace {

std::vector<Span> reference_spans(const char* pattern, const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<URegularExpression, decltype(&uregex_close)> re(uregex_openC(pattern, 0, nullptr, &status),
                                                                  uregex_close);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  UText* input = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  uregex_setUText(re.get(), input, &status);
  std::vector<Span> spans;
  while (uregex_findNext(re.get(), &status)) {
    spans.push_back({static_cast<std::size_t>(uregex_start64(re.get(), 0, &status)),
                     static_cast<std::size_t>(uregex_end64(re.get(), 0, &status))});
  }
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  utext_close(input);
  return spans;
}

// Pieces the patterns react to: hex and other letters in both cases, the long s and the Kelvin sign
// (which fold to s and k), ASCII and Arabic-Indic digits, the separators, word characters outside
// the classes (underscore, é, a CJK letter) and a few that are not word characters. Marks and format
// characters are left out: ICU's \b steps over them, which the patterns' definition does not.
const std::vector<std::string> kPieces = {
    "a",        "F",   "c",        "e",
    "0",        "1",   "9",        "12",
    "255",      "g",   "K",        "s",
    "z",        "x",   "\xC5\xBF", "\xE2\x84\xAA",
    "\xD9\xA1", "_",   "\xC3\xA9", "\xE6\x97\xA5",
    ":",        ":",   "::",       ".",
    ".",        "-",   "-",        " ",
    "/",        "%",   "[",        "\xE2\x82\xAC",
    "json",     "com",
};

// Groups of `sizes` joined by `separator`, each mostly as long as given, sometimes one shorter or longer,
// drawn from `chars`: near-UUIDs and near-addresses, which random pieces alone almost never form.
std::string near_shape(std::mt19937& rng, const std::vector<std::size_t>& sizes, const char* separator,
                       const std::vector<std::string>& chars) {
  std::discrete_distribution<int> change({1, 8, 1});
  std::uniform_int_distribution<std::size_t> pick(0, chars.size() - 1);
  std::string out;
  for (std::size_t g = 0; g < sizes.size(); ++g) {
    if (g > 0) out += separator;
    const auto size = static_cast<std::size_t>(std::max(1, static_cast<int>(sizes[g]) + change(rng) - 1));
    for (std::size_t i = 0; i < size; ++i) out += chars[pick(rng)];
  }
  return out;
}

std::string random_text(std::mt19937& rng) {
  static const std::vector<std::string> hex = {"a", "F", "0", "7", "e", "C", "9", "9", "1"};
  static const std::vector<std::string> digits = {"1", "2", "5", "0", "\xD9\xA1"};
  std::uniform_int_distribution<std::size_t> length(0, 24);
  std::uniform_int_distribution<std::size_t> piece(0, kPieces.size() + 1);
  std::uniform_int_distribution<std::size_t> groups(3, 5);
  std::string text;
  for (std::size_t n = length(rng); n > 0; --n) {
    const std::size_t p = piece(rng);
    if (p < kPieces.size()) {
      text += kPieces[p];
    } else if (p == kPieces.size()) {
      text += near_shape(rng, {8, 4, 4, 4, 12}, "-", hex);
    } else {
      text += near_shape(rng, std::vector<std::size_t>(groups(rng), 2), ".", digits);
    }
  }
  return text;
}

struct PatternCase {
  const char* name;
  const char* regex;
  std::vector<Span> (*scan)(std::string_view);
};

const PatternCase kPatterns[] = {
    {"uuid", "(?i)\\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\b", find_uuids},
    {"ipv6", "(?i)\\b(?:[0-9a-f]{0,4}:){2,7}[0-9a-f]{0,4}\\b", find_ipv6_like},
    {"ipv4", "\\b\\d{1,3}(?:\\.\\d{1,3}){3}\\b", find_ipv4_like},
    {"host", "(?i)\\b(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\\.)+[a-z][a-z0-9-]{1,62}\\b", find_host_names},
};

TEST(RedactionReference, RandomShortTexts) {
  std::mt19937 rng(20261214);
  for (int round = 0; round < 20000; ++round) {
    const std::string text = random_text(rng);
    for (const auto& p : kPatterns) {
      ASSERT_EQ(p.scan(text), reference_spans(p.regex, text)) << p.name << " on \"" << text << "\"";
    }
  }
}

// Texts at the patterns' length limits and with their ambiguities, where random texts rarely go.
TEST(RedactionReference, Limits) {
  const std::string label63(63, 'a');
  const std::string tld63 = "b" + std::string(62, 'c');
  const std::vector<std::string> texts = {
      "123e4567-e89b-12d3-a456-426614174000",
      "123e4567-e89b-12d3-a456-4266141740001",
      "123e4567-e89b-12d3-a456-426614174000_",
      "1:2:3:4:5:6:7:8:9:a",
      "abcd:abcd:abcd:abcd:abcd:abcd:abcd:abcd:abcd",
      "12345:1:2",
      "a::b::c::d",
      "x:: y",
      "1.2.3.4.5.6.7.8",
      "1234.1.1.1 1.1.1.1234 1.1.1.1a 1.1.1.1-",
      "\xD9\xA1\xD9\xA2.\xD9\xA3.\xD9\xA4.\xD9\xA5",
      label63 + ".com " + label63 + "a.com a-.com -a.com a.b-",
      "x." + tld63 + " x." + tld63 + "d x." + tld63 + "-",
      "a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p.q.r.s.t.u.v.w.x.y.z.1",
      "a-b-c.d-e.f_ g.h-_",
      "\xE2\x84\xAA.\xC5\xBFx a.\xE2\x84\xAA\xE2\x84\xAA",
  };
  for (const auto& text : texts)
    for (const auto& p : kPatterns) EXPECT_EQ(p.scan(text), reference_spans(p.regex, text)) << p.name << " on " << text;
}

}  // namespace
}  // namespace velmora::redaction
