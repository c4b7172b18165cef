/*
 * Builds the scripts injected into pages. bridge_script puts the window label, version, site host
 * and bridge URL as string constants in front of a fixed body that defines window.velmora.
 * dispatch_script wraps event names and payload texts into one call of the page's dispatcher. Both
 * use js_string_literal, which keeps arbitrary text from ending the string or the line early.
 */
#include "shell/gtk/bridge_script.hpp"

#include <cstdio>

#include "shell/assets/app_uri.hpp"

namespace velmora::shell::gtk {
namespace {

// Kept free of the page's globals after start: the page may replace fetch, Promise or JSON, not what
// the bridge captured here. Messages go to the bridge path of the application's scheme as POST
// bodies and the reply text is the answer: no script value ever crosses to the native side.
constexpr std::string_view script_body = R"js(
  // WebKitGTK ends the whole window with a crash when a view transition runs while an accessibility
  // client (a screen reader) follows the page; without the method the screens change unanimated.
  delete Document.prototype.startViewTransition;
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const then = uncurry(Promise.prototype.then);
  const reject = Promise.reject.bind(Promise);
  const post = fetch.bind(window);
  const responseText = uncurry(Response.prototype.text);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const listeners = new Map();

  const failure = (error) => String(error && error.message ? error.message : error);

  const send = (message) => {
    try {
      const request = post(bridgeUrl, { method: 'POST', body: stringify(message), cache: 'no-store' });
      return then(then(request, responseText), undefined, (error) => { throw failure(error); });
    } catch (error) {
      return reject(failure(error));
    }
  };

  const invoke = (cmd, args) => {
    if (typeof cmd !== 'string' || cmd === '') return reject('invalid command name');
    return then(send({ kind: 'invoke', cmd, args: args === undefined || args === null ? {} : args }), (text) => {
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

  // Events come gathered, as event names and payload texts in turn: each is parsed and handed to its
  // listeners on its own, in order, so a payload that is not JSON drops only itself. A payload nobody
  // listens to is not parsed.
  const dispatchAll = (events) => {
    const count = events.length;
    for (let i = 0; i + 1 < count; i += 2) {
      const event = events[i];
      const set = listeners.get(event);
      if (!set || set.size === 0) continue;
      let payload;
      try {
        payload = parse(events[i + 1]);
      } catch (_) {
        continue;
      }
      dispatch(event, payload);
    }
  };

  const quiet = (kind) => () => { then(send({ kind }), undefined, () => {}); };

  const bridge = Object.freeze({
    invoke,
    listen,
    label,
    version,
    siteHost,
    window: Object.freeze({ minimize: quiet('minimize'), close: quiet('close'), startDrag: quiet('drag') }),
  });
  Object.defineProperty(window, 'velmora', { value: bridge, enumerable: true });
  Object.defineProperty(window, '__velmoraDispatch', { value: dispatchAll });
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
      // Skips the two continuation bytes just replaced; the i + 2 bound leaves a sequence cut off
      // at the end copied byte by byte.
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string bridge_script(std::string_view label, std::string_view version, std::string_view site_host) {
  // Opens an arrow-function wrapper whose constants come before script_body, which uses them and
  // closes it with })(); only the pieces together form a valid script.
  std::string script = "(() => {\n  'use strict';\n  const label = ";
  script += js_string_literal(label);
  script += ";\n  const version = ";
  script += js_string_literal(version);
  script += ";\n  const siteHost = ";
  script += js_string_literal(site_host);
  script += ";\n  const bridgeUrl = ";
  script += js_string_literal(std::string(assets::app_origin) + std::string(assets::bridge_path));
  script += ";";
  script += script_body;
  return script;
}

std::string dispatch_script(const std::vector<std::string>& events) {
  // Room for the wrapper plus eight bytes per part for quotes, commas and escapes; heavily escaped
  // payloads just grow the string past it.
  std::size_t size = 64;
  for (const auto& part : events) size += part.size() + 8;
  std::string script;
  script.reserve(size);
  // When the dispatcher isn't defined yet, e.g. on a page the bridge script hasn't run on, the
  // events are dropped instead of throwing.
  script += "(() => { const d = window.__velmoraDispatch; if (d) d([";
  for (std::size_t i = 0; i < events.size(); ++i) {
    // Names and payloads alternate in one flat array that the page reads in pairs: {"saved", "{}"}
    // gives d(["saved","{}"]).
    if (i != 0) script += ',';
    script += js_string_literal(events[i]);
  }
  script += "]); })();";
  return script;
}

}  // namespace velmora::shell::gtk
