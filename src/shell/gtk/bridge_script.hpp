#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace velmora::shell::gtk {

// The user script injected into every page before its own scripts: it defines window.velmora (see
// docs/bridge.md) for the window with this label, the application version and the product site's host.
std::string bridge_script(std::string_view label, std::string_view version, std::string_view site_host);

// The script that hands events to the page in one run: `events` holds an event name and its payload's
// JSON text in turn. Each payload travels as a string literal that the page parses, so a payload that
// is not JSON fails there instead of running as code.
std::string dispatch_script(const std::vector<std::string>& events);

// A JavaScript string literal (double-quoted) holding the bytes of text.
std::string js_string_literal(std::string_view text);

}  // namespace velmora::shell::gtk
