#pragma once

typedef struct _WebKitWebContext WebKitWebContext;

namespace velmora::shell::gtk {

// Serves the embedded web assets at velmora://app/<path> in this context: a secure, CORS-enabled
// scheme whose answers carry the Content-Type and the Content-Security-Policy; unknown paths get 404.
// The bridge path takes the pages' bridge messages (bridge_request.hpp).
void register_app_scheme(WebKitWebContext* context);

}  // namespace velmora::shell::gtk
