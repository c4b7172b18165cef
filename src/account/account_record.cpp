/*
 * Reads the panel's account JSON member by member, refusing any present member of the wrong type,
 * and writes it back in a fixed shape.
 */
#include "account/account_record.hpp"

namespace velmora::account {
namespace {

std::optional<std::uint64_t> unsigned_of(const ordered_json& value) {
  // Only a non-negative integer qualifies, so -1 and 1.5 are both refused.
  if (!value.is_number_unsigned()) return std::nullopt;
  return value.get<std::uint64_t>();
}

}  // namespace

std::optional<Account> Account::read(std::string_view json_text) {
  // Ordered, so that an object-valued expiry keeps its members in the order the panel sent them.
  auto parsed = parse_strict_ordered_json(json_text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const ordered_json& object = *parsed;
  Account account;
  if (auto it = object.find("username"); it != object.end()) {
    if (!it->is_string()) return std::nullopt;
    account.username = it->get<std::string>();
  }
  if (auto it = object.find("status"); it != object.end()) {
    if (!it->is_string()) return std::nullopt;
    account.status = it->get<std::string>();
  }
  if (auto it = object.find("used_traffic"); it != object.end()) {
    auto used = unsigned_of(*it);
    if (!used) return std::nullopt;
    account.used_traffic = *used;
  }
  // Null and absence both mean no limit; 0 is kept as a limit of zero bytes.
  if (auto it = object.find("data_limit"); it != object.end() && !it->is_null()) {
    account.data_limit = unsigned_of(*it);
    if (!account.data_limit) return std::nullopt;
  }
  // Any JSON type is accepted unchecked. When absent, expire stays the default null.
  if (auto it = object.find("expire"); it != object.end()) account.expire = *it;
  return account;
}

ordered_json Account::serialize() const {
  ordered_json out;
  out["username"] = username;
  out["status"] = status;
  out["used_traffic"] = used_traffic;
  // A missing limit is written as null so that read gives the missing limit back.
  out["data_limit"] = data_limit ? ordered_json(*data_limit) : ordered_json(nullptr);
  out["expire"] = expire;
  return out;
}

}  // namespace velmora::account
