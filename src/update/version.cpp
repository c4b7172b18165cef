/*
 * Version::parse splits the text on dots, accepts one to four parts of one to nine ASCII digits
 * each, and stores them as numbers; the comparison pads the shorter version with zeros.
 */
#include "update/version.hpp"

#include <algorithm>

namespace velmora::update {
namespace {

constexpr std::size_t kMaxParts = 4;
constexpr std::size_t kMaxDigits = 9;  // keeps every part within 32 bits

}  // namespace

Result<Version, std::string> Version::parse(std::string_view text) {
  Version version;
  std::string_view rest = text;
  while (true) {
    const auto dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    // An empty part rejects "", "1..2", ".1" and "1."; signs, spaces and letters fail the digit
    // test.
    if (part.empty() || part.size() > kMaxDigits ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return fail(std::string("not a version number"));
    std::uint32_t value = 0;
    // Nine digits reach at most 999,999,999, which fits in 32 bits, so the accumulation cannot
    // overflow.
    for (char c : part) value = value * 10 + static_cast<std::uint32_t>(c - '0');
    version.parts_.push_back(value);
    if (version.parts_.size() > kMaxParts) return fail(std::string("not a version number"));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return version;
}

std::strong_ordering Version::operator<=>(const Version& other) const {
  // Comparing "1.0" with "1.0.0" runs three rounds, the third comparing 0 with 0, so the result is
  // equal.
  const std::size_t count = std::max(parts_.size(), other.parts_.size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t mine = i < parts_.size() ? parts_[i] : 0;
    const std::uint32_t theirs = i < other.parts_.size() ? other.parts_[i] : 0;
    if (mine != theirs) return mine <=> theirs;
  }
  return std::strong_ordering::equal;
}

}  // namespace velmora::update
