#pragma once
#include <compare>
#include <cstdint>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace velmora::update {

// A release number: one to four dot-separated decimal parts ("0.2.8"), compared part by part as
// numbers, a missing part counting as 0 (so "0.2.10" is newer than "0.2.9", and "1.0" equals "1.0.0").
class Version {
 public:
  static Result<Version, std::string> parse(std::string_view text);

  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }

 private:
  std::vector<std::uint32_t> parts_;
};

}  // namespace velmora::update
