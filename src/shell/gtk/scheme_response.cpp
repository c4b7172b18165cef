#include "shell/gtk/scheme_response.hpp"

#include <webkit2/webkit2.h>

#include "shell/assets/asset.hpp"

namespace velmora::shell::gtk {

void finish_scheme_request(WebKitURISchemeRequest* request, unsigned status, std::string body,
                           std::string_view content_type, std::string_view cache_control) {
  // The string moves to the heap so its buffer outlives this call; the GBytes frees it through the
  // free function once its last reference goes.
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);

  // Setting the headers drops a content type given before, so it goes into the headers too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Headers replace rather than append, so each of the four names carries exactly one value.
  soup_message_headers_replace(headers, "Content-Type", std::string(content_type).c_str());
  soup_message_headers_replace(headers, "Content-Security-Policy",
                               std::string(assets::content_security_policy()).c_str());
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_replace(headers, "Cache-Control", std::string(cache_control).c_str());
  // Setting headers replaces any content type set earlier, which is why Content-Type goes in here.
  webkit_uri_scheme_response_set_http_headers(response, headers);

  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only this function's own references, after the request has been finished with the
  // response.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace velmora::shell::gtk
