/*
 * Registers the application's scheme with a WebKit context and answers each request from the
 * embedded assets. The bridge path is handed to the bridge handler, and known paths are
 * decompressed and served with their content type. An unknown or malformed address gets 404, and a
 * damaged asset gets 500 with the decoder's error text.
 */
#include "shell/gtk/app_scheme.hpp"

#include <webkit2/webkit2.h>

#include <string>

#include "shell/assets/app_uri.hpp"
#include "shell/assets/asset.hpp"
#include "shell/gtk/bridge_request.hpp"
#include "shell/gtk/scheme_response.hpp"

namespace velmora::shell::gtk {
namespace {

void respond(WebKitURISchemeRequest* request, unsigned status, std::string body, std::string_view content_type) {
  finish_scheme_request(request, status, std::move(body), content_type, "no-cache");
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const auto path = assets::asset_path_for_uri(webkit_uri_scheme_request_get_uri(request));
  // Compared after decoding and after the query and fragment are dropped, so "/_bridge?x" reaches
  // the bridge too; an unusable address is nullopt and never equals it.
  if (path == assets::bridge_path) {
    serve_bridge_request(request);
    return;
  }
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
  // The asset's content type comes from its extension, as content_type_for gives it.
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
