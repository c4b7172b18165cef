#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace velmora::account {

// The contents of an access key: the subscription token and, for a long key, its connection links.
struct Bundle {
  std::string k;
  std::vector<std::string> l;
  bool operator==(const Bundle&) const = default;
};

inline constexpr std::string_view long_key_prefix = "vo1.";
inline constexpr std::size_t max_token_bytes = 2048;

// 1 to 2048 bytes of A-Z a-z 0-9 - . _ =, and not a path dot segment ("." or ".."), which would
// change the panel request's path. The text is checked as given, untrimmed.
bool is_valid_token(std::string_view token);

// Tells whether a share link is one the client can use; links it refuses are dropped from a long key.
using LinkCheck = std::function<bool(std::string_view link)>;

// Turns pasted text into a Bundle: "vo1." + unpadded URL-safe base64 of {"k":token,"l":[links]} (or
// [token,[links]]) is a long key and keeps the links that pass the check (at least one); anything else
// is a short key, the trimmed text being the token. Every failure is InvalidToken. Pure.
Result<Bundle> decode_access_key(std::string_view text, const LinkCheck& link_parses);
// The same, keeping the links the share-link parser accepts.
Result<Bundle> decode_access_key(std::string_view text);

// The long key of a token and links: no check and no filtering, links in the order given.
std::string encode_access_key(std::string_view token, const std::vector<std::string>& links);

}  // namespace velmora::account
