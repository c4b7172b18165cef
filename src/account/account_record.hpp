#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/strict_json.hpp"

namespace velmora::account {

// The panel's account record.
struct Account {
  std::string username;
  std::string status;  // the panel's word: "active", "on_hold", "limited", ...
  std::uint64_t used_traffic = 0;
  std::optional<std::uint64_t> data_limit;  // bytes; none: no limit
  ordered_json expire;                      // kept exactly as received; null when absent

  // A JSON object whose members may each be absent; other members are skipped. A repeated member,
  // a negative, fractional or non-number traffic figure, a non-text name or status, or trailing text
  // make it unreadable.
  static std::optional<Account> read(std::string_view json_text);
  // {"username","status","used_traffic","data_limit","expire"} in this order, always all five.
  ordered_json serialize() const;

  bool operator==(const Account&) const = default;
};

}  // namespace velmora::account
