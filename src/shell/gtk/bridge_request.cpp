#include "shell/gtk/bridge_request.hpp"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <array>
#include <memory>
#include <string>

#include "shell/gtk/bridge_message.hpp"
#include "shell/gtk/bridge_reply.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/scheme_response.hpp"
#include "util/result.hpp"

namespace velmora::shell::gtk {
namespace {

constexpr const char* receiver_key = "velmora-bridge-receiver";

struct Refusal {
  unsigned status;
  const char* reason;
};

void refuse(WebKitURISchemeRequest* request, const Refusal& refusal) {
  finish_scheme_request(request, refusal.status, reply_text(CommandAnswer{false, {}, refusal.reason}),
                        "application/json", "no-store");
}

constexpr Refusal unreadable{400, "couldn't read the bridge message"};

// WebKit sizes a body's parts as it hands the body over, and a part that stands for a Blob crashes
// this process there (the size is looked up in a registry that only the web engine's own processes
// have); nothing shows the parts before. Their form does: the page's messages are text, which fetch
// and XMLHttpRequest send as "text/plain;charset=UTF-8", while a Blob's type is always in lower case
// and a form, a buffer or a stream carries another type or none. Only such a text is read.
bool body_is_text(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  return headers != nullptr &&
         g_strcmp0(soup_message_headers_get_one(headers, "Content-Type"), "text/plain;charset=UTF-8") == 0;
}

// The body is already in memory when the request arrives, so reading it does not hold up the loop.
Result<std::string, Refusal> read_body(WebKitURISchemeRequest* request) {
  if (!body_is_text(request)) return unreadable;
  GInputStream* raw = webkit_uri_scheme_request_get_http_body(request);
  if (raw == nullptr) return std::string();
  auto stream = adopt(raw);
  std::string body;
  std::array<char, 64 * 1024> chunk;
  for (;;) {
    const gssize read = g_input_stream_read(stream.get(), chunk.data(), chunk.size(), nullptr, nullptr);
    if (read < 0) return unreadable;
    if (read == 0) return body;
    if (body.size() + static_cast<std::size_t>(read) > bridge_message_limit) {
      return Refusal{413, "bridge message too large"};
    }
    body.append(chunk.data(), static_cast<std::size_t>(read));
  }
}

}  // namespace

void attach_bridge(WebKitWebView* view, BridgeReceiver receiver) {
  g_object_set_data_full(G_OBJECT(view), receiver_key, new BridgeReceiver(std::move(receiver)),
                         [](gpointer data) { delete static_cast<BridgeReceiver*>(data); });
}

void detach_bridge(WebKitWebView* view) { g_object_set_data(G_OBJECT(view), receiver_key, nullptr); }

void serve_bridge_request(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto* attached =
      view != nullptr ? static_cast<BridgeReceiver*>(g_object_get_data(G_OBJECT(view), receiver_key)) : nullptr;
  if (attached == nullptr) return refuse(request, {403, "not a window of this application"});
  if (g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "POST") != 0) {
    return refuse(request, {405, "the bridge takes POST requests only"});
  }
  auto body = read_body(request);
  if (!body) return refuse(request, body.error());
  // A copy: the receiver may close its window, which detaches the one stored on the view.
  BridgeReceiver receiver = *attached;
  receiver(body.value(), BridgeReply::as_command_reply(std::make_shared<BridgeReply>(request)));
}

}  // namespace velmora::shell::gtk
