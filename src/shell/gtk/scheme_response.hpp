#pragma once
#include <string>
#include <string_view>

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace velmora::shell::gtk {

// Finishes a request of the application's scheme with the whole body at once. The answer carries the
// Content-Type, the pages' Content-Security-Policy, nosniff and the cache rule. Main thread only.
void finish_scheme_request(WebKitURISchemeRequest* request, unsigned status, std::string body,
                           std::string_view content_type, std::string_view cache_control);

}  // namespace velmora::shell::gtk
