#pragma once
#include <cstddef>
#include <functional>
#include <string_view>

#include "shell/shell.hpp"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace velmora::shell::gtk {

// Takes one message of a page (its JSON text) and answers it once through reply, from any thread.
using BridgeReceiver = std::function<void(std::string_view message_json, CommandReply reply)>;

// The largest message a page may post: well above the largest command arguments (a report of 1 MiB,
// even with much of it escaped).
inline constexpr std::size_t bridge_message_limit = 8 * 1024 * 1024;

// From now on the bridge requests of this view's pages go to receiver, until detach_bridge or the
// view's end. Main thread.
void attach_bridge(WebKitWebView* view, BridgeReceiver receiver);
void detach_bridge(WebKitWebView* view);

// Serves one request for the bridge path. A POST from an attached view hands its body to the view's
// receiver and is answered with the reply text when the receiver answers. A request from any other
// view, of another method or with a body over the limit is refused (403, 405, 413) with a reply text
// holding the reason. Main thread.
void serve_bridge_request(WebKitURISchemeRequest* request);

}  // namespace velmora::shell::gtk
