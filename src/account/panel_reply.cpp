#include "account/panel_reply.hpp"

#include "net/http_url.hpp"

namespace velmora::account {
namespace {

void erase_all(std::string& text, std::string_view piece) {
  if (piece.empty()) return;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at)) text.erase(at, piece.size());
}

// The HTTP layer keeps addresses out of its texts; this makes sure of it for the one that matters, in
// the forms that layer knows it by: as given, rebuilt, and the request target that carries the token.
std::string without_address(std::string text, std::string_view address) {
  erase_all(text, address);
  if (const auto url = net::parse_http_url(address)) {
    erase_all(text, url->absolute());
    if (url->target != "/") erase_all(text, url->target);
  }
  return text;
}

bool is_success(unsigned status) { return status >= 200 && status <= 299; }

// A reply other than 2xx; `body` is empty when it could not be read.
AppError refusal(unsigned status, std::string_view body) {
  if (status == 401 || status == 404) return AppError::token_not_found();
  if (status == 403) {
    // Searching the raw bytes finds what a search of the decoded text would: ill-formed UTF-8 never
    // spans an ASCII byte.
    if (body.find("Device limit") != std::string_view::npos) return AppError::device_limit();
    return AppError::token_not_found();
  }
  return AppError::panel_http(static_cast<std::uint16_t>(status));
}

AppError too_large() { return AppError::internal("panel response too large"); }

}  // namespace

Result<std::string> map_panel_reply(Result<net::HttpResponse, net::HttpError> reply, std::string_view address) {
  if (!reply) {
    const net::HttpError& error = reply.error();
    if (error.status != 0 && !is_success(error.status)) return refusal(error.status, {});
    if (error.kind == net::HttpErrorKind::BodyTooLarge) return too_large();
    return AppError::network(without_address(error.message, address));
  }
  net::HttpResponse& response = reply.value();
  if (!is_success(response.status)) return refusal(response.status, response.body);
  if (response.body.size() > max_panel_body) return too_large();
  return std::move(response.body);
}

}  // namespace velmora::account
