/*
 * Sends the client's two requests to the panel. fetch_subscription and fetch_account follow one
 * path: the token is trimmed and checked, panel_endpoint builds the address from the base, the
 * token and a leaf ("links" or "info"), and panel_get sends one GET and maps its reply. The body
 * is then read as share links or as an Account. Each step returns the first error unchanged, so
 * nothing is sent while the token or address is invalid.
 */
#include "account/panel_client.hpp"

#include "account/access_key.hpp"
#include "account/panel_endpoint.hpp"
#include "account/panel_reply.hpp"
#include "account/subscription_links.hpp"
#include "build_settings.hpp"
#include "util/unicode_text.hpp"

namespace velmora::account {
namespace {

// Bytes below 0x20 other than tab fail, and so does DEL; bytes from 0x80 up pass, so UTF-8 text is
// kept. A value holding '\n' would end the header line, so it fails.
bool is_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// The trimmed view points into the caller's token, so it is copied into an owned string before
// returning.
Result<std::string> checked_token(std::string_view token) {
  std::string_view trimmed = trim_unicode_space(token);
  if (!is_valid_token(trimmed)) return AppError::invalid_token();
  return std::string(trimmed);
}

}  // namespace

net::HttpClientOptions http_client_builder(PanelLimits limits) {
  net::HttpClientOptions options;
  options.user_agent = std::string("velmora/") + build::version;
  options.connect_timeout = limits.connect;
  options.request_timeout = limits.request;
  options.https_only = true;
  return options;
}

net::Headers device_headers(const DeviceInfo& device) {
  net::Headers headers;
  auto add = [&](const char* name, const std::string& value) {
    // A value that fails is dropped rather than reported, and the request still goes out with the
    // other headers.
    if (is_header_value(value)) headers.emplace_back(name, value);
  };
  if (device.device_id) add("x-hwid", *device.device_id);
  add("x-device-os", device.os);
  add("x-ver-os", device.os_version);
  add("x-device-model", device.model);
  return headers;
}

boost::asio::awaitable<Result<std::string>> panel_get(const net::HttpClient& client, std::string address,
                                                      std::string accept, net::Headers extra) {
  net::HttpRequest request;
  request.url = address;
  request.headers.emplace_back("accept", std::move(accept));
  for (auto& header : extra) request.headers.push_back(std::move(header));
  request.max_body = max_panel_body;
  // max_body stops the read at max_panel_body. The address is passed on so that map_panel_reply
  // can strip it from error texts.
  auto reply = co_await client.send(std::move(request));
  co_return map_panel_reply(std::move(reply), address);
}

boost::asio::awaitable<Result<std::vector<std::string>>> fetch_subscription(const net::HttpClient& client,
                                                                            std::string base, std::string token) {
  // device_info() is computed once per process, so every call through this overload sends the same
  // headers.
  co_return co_await fetch_subscription(client, std::move(base), std::move(token), device_info());
}

boost::asio::awaitable<Result<std::vector<std::string>>> fetch_subscription(const net::HttpClient& client,
                                                                            std::string base, std::string token,
                                                                            DeviceInfo device) {
  auto checked = checked_token(token);
  if (!checked) co_return std::move(checked).error();
  auto address = panel_endpoint(base, *checked, "links");
  if (!address) co_return std::move(address).error();
  auto body = co_await panel_get(client, std::move(address).value(), "text/plain", device_headers(device));
  if (!body) co_return std::move(body).error();
  co_return parse_subscription_links(*body);
}

boost::asio::awaitable<Result<Account>> fetch_account(const net::HttpClient& client, std::string base,
                                                      std::string token) {
  auto checked = checked_token(token);
  if (!checked) co_return std::move(checked).error();
  auto address = panel_endpoint(base, *checked, "info");
  if (!address) co_return std::move(address).error();
  // Unlike the links request, this one carries no device headers.
  auto body = co_await panel_get(client, std::move(address).value(), "application/json", {});
  if (!body) co_return std::move(body).error();
  auto account = Account::read(*body);
  if (!account) co_return AppError::internal("unexpected panel response");
  co_return std::move(*account);
}

}  // namespace velmora::account
