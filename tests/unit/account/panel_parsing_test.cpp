/*
 * Table-driven checks of the account layer's panel-facing parsers. The parsers build a
 * subscription endpoint from a panel base, a token and a leaf, and map an HTTP outcome or
 * transport error to a body or an AppError. They also pull vless, hy2 and hysteria2 links out of a
 * subscription body and read an account JSON reply into a record that round-trips through
 * serialize(). Each test walks a const array of cases through one function and compares either the
 * value or the exact error, so a new case is one more row.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "account/account_record.hpp"
#include "account/panel_endpoint.hpp"
#include "account/panel_reply.hpp"
#include "account/subscription_links.hpp"

namespace velmora::account {
namespace {

// Pins how the base is joined. With or without one final slash there is a single separator before
// sub, though /p// keeps its doubled slash. Query and fragment move after the new path. Token and
// leaf are percent-encoded, so t/o k%?# becomes t%2Fo%20k%25%3F%23. A token of . or .. is refused
// while ... passes. Bases with credentials, without an authority, without a scheme, and the empty
// string all give the same internal error.
TEST(PanelEndpoint, Table) {
  struct Case {
    std::string base, token, leaf;
    std::optional<std::string> address;  // none: the error below
    std::optional<AppError> error = std::nullopt;
  };
  // Built once so every refusing base row compares against one value; the row passes only if the
  // error is equal, not merely present.
  const AppError not_a_base = AppError::internal("panel URL cannot be a base");
  const Case cases[] = {
      {"https://panel.example", "tok", "links", "https://panel.example/sub/tok/links"},
      {"https://panel.example/", "tok", "info", "https://panel.example/sub/tok/info"},
      {"https://panel.example:8443/p/", "tok", "links", "https://panel.example:8443/p/sub/tok/links"},
      {"https://panel.example/p", "tok", "links", "https://panel.example/p/sub/tok/links"},
      {"https://panel.example/p//", "tok", "links", "https://panel.example/p//sub/tok/links"},
      {"https://panel.example/?a=1#f", "tok", "links", "https://panel.example/sub/tok/links?a=1#f"},
      {"https://panel.example?a=/x", "tok", "info", "https://panel.example/sub/tok/info?a=/x"},
      {"https://127.0.0.1:9/", "a=b.c-d_e", "links", "https://127.0.0.1:9/sub/a=b.c-d_e/links"},
      {"https://u:p@127.0.0.1:9/", "tok", "links", std::nullopt, not_a_base},
      {"https://panel.example/", "t/o k%?#", "in fo", "https://panel.example/sub/t%2Fo%20k%25%3F%23/in%20fo"},
      {"https://panel.example/", "...", "links", "https://panel.example/sub/.../links"},
      {"https://panel.example/", ".", "links", std::nullopt, AppError::invalid_token()},
      {"https://panel.example/", "..", "info", std::nullopt, AppError::invalid_token()},
      {"mailto:someone@example.com", "tok", "links", std::nullopt, not_a_base},
      {"https:panel.example", "tok", "links", std::nullopt, not_a_base},
      {"panel.example/path", "tok", "links", std::nullopt, not_a_base},
      {"", "tok", "links", std::nullopt, not_a_base},
  };
  for (const Case& c : cases) {
    auto got = panel_endpoint(c.base, c.token, c.leaf);
    if (c.address) {
      // gtest evaluates the streamed text only when the assertion fails, so error() is read only
      // when got holds no address.
      ASSERT_TRUE(got.ok()) << c.base << " " << got.error().debug();
      EXPECT_EQ(*got, *c.address);
    } else {
      // Likewise *got is read only on failure, when got does hold the address that should not have
      // been built.
      ASSERT_FALSE(got.ok()) << c.base << " -> " << *got;
      EXPECT_EQ(got.error(), *c.error) << c.base;
    }
  }
}

// A response with the given status and body and a default-constructed middle member.
net::HttpResponse reply(unsigned status, std::string body = {}) { return {status, {}, std::move(body)}; }

// 2xx bodies pass through up to max_panel_body bytes, one more byte being an internal error. 401,
// 404 and 403 become token_not_found, except a 403 whose body contains the case-sensitive text
// Device limit, even amid invalid UTF-8, which becomes device_limit. Other statuses, including
// redirects and 101, become panel_http. A transport error that carries a status is judged by that
// status. Under 200, an oversize body is an internal error and a cut one is a network error.
TEST(PanelReply, StatusTable) {
  struct Case {
    const char* name;
    Result<net::HttpResponse, net::HttpError> outcome;
    Result<std::string> expected;
  };
  // Contains the token text that no error message may contain; the two scrub rows embed the whole
  // address or just its path in a transport message, and both are removed.
  const std::string address = "https://127.0.0.1:1/sub/SECRET-TOKEN/links";
  const Case cases[] = {
      {"ok", reply(200, "vless://a"), std::string("vless://a")},
      {"no_content", reply(204), std::string()},
      {"ok_299", reply(299, "x"), std::string("x")},
      {"exactly_one_mebibyte", reply(200, std::string(max_panel_body, 'a')), std::string(max_panel_body, 'a')},
      {"one_byte_more", reply(200, std::string(max_panel_body + 1, 'a')),
       AppError::internal("panel response too large")},
      {"redirect_not_followed", reply(302), AppError::panel_http(302)},
      {"informational", reply(101), AppError::panel_http(101)},
      {"unauthorized", reply(401), AppError::token_not_found()},
      {"not_found", reply(404, "Device limit"), AppError::token_not_found()},
      {"device_limit", reply(403, "{\"detail\":\"Device limit reached\"}"), AppError::device_limit()},
      {"device_limit_in_bad_utf8",
       reply(403,
             "\xFF"
             "Device limit\xC3"),
       AppError::device_limit()},
      {"device_limit_lower_case", reply(403, "device limit reached"), AppError::token_not_found()},
      {"forbidden_empty", reply(403), AppError::token_not_found()},
      {"bad_request", reply(400), AppError::panel_http(400)},
      {"teapot", reply(418), AppError::panel_http(418)},
      {"server_error", reply(500, "oops"), AppError::panel_http(500)},
      {"bad_gateway", reply(502), AppError::panel_http(502)},
      {"announced_too_large", net::HttpError{net::HttpErrorKind::BodyTooLarge, "body too large", 200},
       AppError::internal("panel response too large")},
      {"forbidden_body_too_large", net::HttpError{net::HttpErrorKind::BodyTooLarge, "body too large", 403},
       AppError::token_not_found()},
      {"not_found_body_too_large", net::HttpError{net::HttpErrorKind::BodyTooLarge, "body too large", 404},
       AppError::token_not_found()},
      {"server_error_body_cut", net::HttpError{net::HttpErrorKind::Protocol, "connection closed", 500},
       AppError::panel_http(500)},
      {"success_body_cut", net::HttpError{net::HttpErrorKind::Protocol, "connection closed", 200},
       AppError::network("connection closed")},
      {"timeout", net::HttpError{net::HttpErrorKind::Timeout, "request timed out"},
       AppError::network("request timed out")},
      {"address_scrubbed", net::HttpError{net::HttpErrorKind::Tls, "handshake with " + address + " failed"},
       AppError::network("handshake with  failed")},
      {"path_scrubbed", net::HttpError{net::HttpErrorKind::Protocol, "bad reply to GET /sub/SECRET-TOKEN/links"},
       AppError::network("bad reply to GET ")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = map_panel_reply(c.outcome, address);
    // Compares success first so a mismatch fails before either side is dereferenced, printing the
    // unexpected error's debug text.
    ASSERT_EQ(got.ok(), c.expected.ok()) << (got.ok() ? std::string("ok") : got.error().debug());
    if (got.ok()) {
      EXPECT_EQ(*got, *c.expected);
    } else {
      EXPECT_EQ(got.error(), c.expected.error());
      // Every error, including scrubbed network messages, must be free of the token.
      EXPECT_EQ(got.error().message().find("SECRET-TOKEN"), std::string::npos);
    }
  }
  // Pins the exact wording of panel_http's message.
  EXPECT_EQ(AppError::panel_http(302).message(), "panel returned HTTP 302");
}

// Lines split on LF or CRLF are trimmed of Unicode whitespace such as the no-break space and line
// separator, and blank lines are dropped. Only the lowercase schemes vless, hy2 and hysteria2 are
// kept, so VLESS, Hy2, vmess and trojan lines fall away, as do comment lines. Invalid bytes in a
// kept link become U+FFFD. A body with no kept link, such as an empty, blank or near-miss body,
// yields no_vless_link.
TEST(SubscriptionLinks, Table) {
  using Links = std::vector<std::string>;
  const std::pair<std::string, std::optional<Links>> cases[] = {
      {"vless://a\nhy2://b\nhysteria2://c", Links{"vless://a", "hy2://b", "hysteria2://c"}},
      {"vless://a\r\n  hy2://b \r\n\r\n", Links{"vless://a", "hy2://b"}},
      {"\xC2\xA0vless://a\xE2\x80\xA8", Links{"vless://a"}},
      {"VLESS://a\nHy2://b\nvmess://c\ntrojan://d\nvless://e", Links{"vless://e"}},
      {"# comment\nvless://a#\xFF\xFE", Links{"vless://a#\xEF\xBF\xBD\xEF\xBF\xBD"}},
      {"vless:/a\nvless//b\n vless :// c", std::nullopt},
      {"dmxlc3M6Ly9hCg==", std::nullopt},  // base64 of a subscription is not decoded
      {"", std::nullopt},
      {"\n\n\r\n", std::nullopt},
  };
  for (const auto& [body, links] : cases) {
    auto got = parse_subscription_links(body);
    if (links) {
      ASSERT_TRUE(got.ok()) << body;
      EXPECT_EQ(*got, *links);
    } else {
      ASSERT_FALSE(got.ok()) << body;
      EXPECT_EQ(got.error(), AppError::no_vless_link());
    }
  }
}

// Account::read accepts a single JSON object. Missing fields default to empty strings, zero
// traffic, null limit and null expiry, and unknown fields are ignored. expire is kept as any JSON
// value. used_traffic must be a non-negative integer that fits in 64 bits: 18446744073709551615
// passes, while one more, 1.0, a string and null fail. data_limit is a non-negative integer or
// null, and username and status must be strings. Duplicate keys, trailing text, a top-level array,
// a byte-order mark, invalid UTF-8 and empty input are refused.
TEST(AccountRecord, ReadTable) {
  struct Case {
    std::string body;
    std::optional<std::string> serialized;  // none: unreadable
  };
  // An expiry nested `depth` arrays deep inside the reply object.
  auto deep = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Serialized prefix of an all-default record up to the expire value. The depth rows append
  // max_json_depth-1 nested arrays, which are kept, while one level more, or 60000 levels, is
  // refused.
  const std::string empty_fields = R"({"username":"","status":"","used_traffic":0,"data_limit":null,"expire":)";
  const Case cases[] = {
      {"{}", R"({"username":"","status":"","used_traffic":0,"data_limit":null,"expire":null})"},
      {R"({"username":"ann","status":"active","used_traffic":18446744073709551615,"data_limit":1073741824,"expire":1767225600})",
       R"({"username":"ann","status":"active","used_traffic":18446744073709551615,"data_limit":1073741824,"expire":1767225600})"},
      {R"({"expire":"2026-01-01T00:00:00","data_limit":null,"status":"on_hold","extra":[1,{"x":2}]})",
       R"({"username":"","status":"on_hold","used_traffic":0,"data_limit":null,"expire":"2026-01-01T00:00:00"})"},
      {R"({"expire":{"z":1,"a":[true,null]}})",
       R"({"username":"","status":"","used_traffic":0,"data_limit":null,"expire":{"z":1,"a":[true,null]}})"},
      {R"( {"expire":0} )", R"({"username":"","status":"","used_traffic":0,"data_limit":null,"expire":0})"},
      {R"({"used_traffic":-1})", std::nullopt},
      {R"({"used_traffic":1.5})", std::nullopt},
      {R"({"used_traffic":1.0})", std::nullopt},
      {R"({"used_traffic":18446744073709551616})", std::nullopt},
      {R"({"used_traffic":"5"})", std::nullopt},
      {R"({"used_traffic":null})", std::nullopt},
      {R"({"data_limit":-5})", std::nullopt},
      {R"({"data_limit":2.5})", std::nullopt},
      {R"({"username":5})", std::nullopt},
      {R"({"username":null})", std::nullopt},
      {R"({"status":["active"]})", std::nullopt},
      {R"({"status":"a","status":"b"})", std::nullopt},
      {R"({"status":"a"} x)", std::nullopt},
      {R"([{"status":"a"}])", std::nullopt},
      {"\xEF\xBB\xBF{}", std::nullopt},
      {R"({"username":"\xFF"})", std::nullopt},
      {"", std::nullopt},
      {R"({"expire":)" + deep(max_json_depth - 1) + "}", empty_fields + deep(max_json_depth - 1) + "}"},
      {R"({"expire":)" + deep(max_json_depth) + "}", std::nullopt},
      {R"({"username":"ann","expire":)" + deep(60000) + "}", std::nullopt},
  };
  for (const Case& c : cases) {
    // Only the first 80 bytes label a case, so the 60000-deep body does not flood the log.
    SCOPED_TRACE(c.body.substr(0, 80));
    auto account = Account::read(c.body);
    // Presence is compared first. dump() then shows serialize() writing username, status,
    // used_traffic, data_limit, expire in that order whatever the input order.
    ASSERT_EQ(account.has_value(), c.serialized.has_value());
    if (account) {
      EXPECT_EQ(account->serialize().dump(), *c.serialized);
    }
  }
}

}  // namespace
}  // namespace velmora::account
