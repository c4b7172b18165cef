#include "shell/gtk/app_scheme.hpp"

#include <webkit2/webkit2.h>

#include <string>

#include "shell/assets/app_uri.hpp"
#include "shell/assets/asset.hpp"

namespace velmora::shell::gtk {
namespace {

void respond(WebKitURISchemeRequest* request, guint status, std::string body, std::string_view content_type) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);

  // Setting the headers drops a content type given before, so it goes into the headers too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", std::string(content_type).c_str());
  soup_message_headers_replace(headers, "Content-Security-Policy",
                               std::string(assets::content_security_policy()).c_str());
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_replace(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);

  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const auto path = assets::asset_path_for_uri(webkit_uri_scheme_request_get_uri(request));
  const auto asset = path ? assets::find_asset(*path) : std::nullopt;
  if (!asset) {
    respond(request, 404, "not found", "text/plain; charset=utf-8");
    return;
  }
  auto plain = assets::decompress(asset->brotli);
  if (!plain) {
    respond(request, 500, plain.error().message(), "text/plain; charset=utf-8");
    return;
  }
  respond(request, 200, std::move(plain).value(), asset->content_type);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context) {
  const std::string scheme(assets::app_scheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace velmora::shell::gtk
