#pragma once
#include <map>
#include <string>

#include "platform/resolver.hpp"

namespace velmora::test {

// Answers the names it was given (each with one address) and fails every other lookup at once, so a
// test never asks the system's resolver.
class StaticResolver final : public platform::Resolver {
 public:
  explicit StaticResolver(std::map<std::string, std::string> names) : names_(std::move(names)) {}

  Result<std::vector<boost::asio::ip::address>, boost::system::error_code> resolve(
      const std::string& host) const override {
    boost::system::error_code ec;
    auto literal = boost::asio::ip::make_address(host, ec);
    if (!ec) return std::vector<boost::asio::ip::address>{literal};
    auto it = names_.find(host);
    if (it == names_.end()) return boost::system::error_code(boost::asio::error::host_not_found);
    return std::vector<boost::asio::ip::address>{boost::asio::ip::make_address(it->second)};
  }

 private:
  std::map<std::string, std::string> names_;
};

}  // namespace velmora::test
