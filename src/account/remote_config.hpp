#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.hpp"
#include "settings/prefs.hpp"
#include "util/result.hpp"

// The service's signed configuration file: where the panel lives now, its address pin, the network
// test's key and the notice for the user. Fetched and checked here; applied by the connection side.
namespace velmora::account {

// Each of the two files (the configuration and its signature) may be at most this long.
inline constexpr std::size_t kRemoteConfigLimit = 16384;
inline constexpr std::size_t kNoticeIdLimit = 64;     // bytes
inline constexpr std::size_t kNoticeTextLimit = 400;  // characters

struct RemoteConfig {
  std::string panel;  // as the file gives it
  std::uint64_t issued = 0;
  std::optional<std::string> panel_ip;  // in its standard text form
  std::optional<std::string> probe_key;
  std::optional<Notice> notice;
  bool operator==(const RemoteConfig&) const = default;
};

// "https://<site host>/app-config.json"; the signature is the same address with ".sig" appended.
std::string config_address(std::string_view site_host);
std::string signature_address(std::string_view config_address);

// One JSON object (or an array of the five values in order); unknown keys ignored.
Result<RemoteConfig, std::string> read_remote_config(std::string_view body);

Result<void, std::string> validate_notice(const Notice& notice);

// Every check of a fetched pair of files: the signature file (base64 of a minisign signature text)
// against `key_base64` (base64 of a minisign public-key text), then the content. A key equal to
// `other_key_base64` (the update key) is refused, so the two roles never share a key.
Result<RemoteConfig, std::string> check_signed_config(std::string_view body, std::string_view signature_file,
                                                      std::string_view key_base64, std::string_view other_key_base64);

// GET of the address; the body, or the failure's text. A body over the limit ends the reading.
boost::asio::awaitable<Result<std::string, std::string>> fetch_config_file(const net::HttpClient& client,
                                                                           std::string address);

// Both files fetched one after the other and checked.
boost::asio::awaitable<Result<RemoteConfig, std::string>> fetch_remote_config(const net::HttpClient& client,
                                                                              std::string site_host,
                                                                              std::string key_base64,
                                                                              std::string other_key_base64);

}  // namespace velmora::account
