#include "shell/gtk/bridge_script.hpp"

#include <cstdio>

namespace velmora::shell::gtk {
namespace {

// Kept free of the page's globals after start: the page may replace Promise or JSON, not what the
// bridge captured here.
constexpr std::string_view script_body = R"js(
  // WebKitGTK ends the whole window with a crash when a view transition runs while an accessibility
  // client (a screen reader) follows the page; without the method the screens change unanimated.
  delete Document.prototype.startViewTransition;
  const handler = window.webkit.messageHandlers.velmora;
  const parse = JSON.parse;
  const listeners = new Map();

  const send = (message) => {
    try {
      return Promise.resolve(handler.postMessage(message));
    } catch (error) {
      return Promise.reject(String(error && error.message ? error.message : error));
    }
  };

  const invoke = (cmd, args) => {
    if (typeof cmd !== 'string' || cmd === '') return Promise.reject('invalid command name');
    return send({ kind: 'invoke', cmd, args: args === undefined || args === null ? {} : args }).then((text) => {
      let reply;
      try {
        reply = parse(text);
      } catch (_) {
        throw 'invalid reply';
      }
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  };

  const listen = (event, callback) => {
    if (typeof callback !== 'function') throw new TypeError('listen needs a callback');
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    const entry = (payload) => callback(payload);
    set.add(entry);
    return () => { set.delete(entry); };
  };

  const dispatch = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of [...set]) {
      try {
        entry(payload);
      } catch (error) {
        setTimeout(() => { throw error; });
      }
    }
  };

  const quiet = (kind) => () => { send({ kind }).catch(() => {}); };

  const bridge = Object.freeze({
    invoke,
    listen,
    label,
    version,
    siteHost,
    window: Object.freeze({ minimize: quiet('minimize'), close: quiet('close'), startDrag: quiet('drag') }),
  });
  Object.defineProperty(window, 'velmora', { value: bridge, enumerable: true });
  Object.defineProperty(window, '__velmoraDispatch', { value: dispatch });
})();
)js";

}  // namespace

std::string js_string_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xa8 || static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
      // U+2028 and U+2029 end a line inside older script parsers.
      out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string bridge_script(std::string_view label, std::string_view version, std::string_view site_host) {
  std::string script = "(() => {\n  'use strict';\n  const label = ";
  script += js_string_literal(label);
  script += ";\n  const version = ";
  script += js_string_literal(version);
  script += ";\n  const siteHost = ";
  script += js_string_literal(site_host);
  script += ";";
  script += script_body;
  return script;
}

std::string dispatch_script(std::string_view event, std::string_view payload_json) {
  std::string script = "(() => { const d = window.__velmoraDispatch; if (d) d(";
  script += js_string_literal(event);
  script += ", JSON.parse(";
  script += js_string_literal(payload_json);
  script += ")); })();";
  return script;
}

}  // namespace velmora::shell::gtk
