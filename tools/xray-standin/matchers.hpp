#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "cidr.hpp"
#include "util/result.hpp"

namespace velmora::standin {

// The "domain" list of a routing rule.
//   "domain:x"  a host equal to x or ending in ".x";
//   "full:x"    exactly x;
//   "keyword:x" and a bare "x": x anywhere in the host;
//   "regexp:x"  never matches here (no rule the client writes uses it);
//   "ext:<file>:<list>" and "geosite:<list>" (file geosite.dat): every line of the file is a "domain:" entry.
// A list file that cannot be found is an error, as it is for the real core.
class DomainMatcher {
 public:
  static Result<DomainMatcher, std::string> build(const std::vector<std::string>& entries);
  bool matches(std::string_view host) const;

 private:
  std::vector<std::string> subdomains_;
  std::vector<std::string> full_;
  std::vector<std::string> keywords_;
};

// The "ip" list of a routing rule: addresses and blocks, or "ext:<file>:<list>" / "geoip:<list>" files of one
// block per line.
Result<std::vector<Cidr>, std::string> build_ip_list(const std::vector<std::string>& entries);

}  // namespace velmora::standin
