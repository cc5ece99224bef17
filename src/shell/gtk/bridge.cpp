/*
 * Builds the script that gives a page its calls into the native side, then checks and answers the
 * messages that script posts. bridge_script embeds the window's secret, invoke sends it with the
 * command and arguments, and parse_bridge_message accepts a message only if it carries the same
 * secret. The text from bridge_answer settles the promise invoke returned. The keys s, cmd, args,
 * ok and value must therefore stay the same in the script and in the C++ code.
 */
#include "shell/gtk/bridge.hpp"

#include <fmt/format.h>
#include <sys/random.h>

#include <array>
#include <cstdio>

namespace shell::gtk {

std::string new_secret() {
  std::array<unsigned char, 32> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    // getrandom may deliver fewer bytes than asked, so each round continues at offset got. A
    // result of zero or less throws, so a partly filled secret is never returned.
    ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n <= 0) throw std::runtime_error("no random bytes for the bridge secret");
    got += static_cast<std::size_t>(n);
  }
  std::string hex;
  // Two digits per byte, zero-padded, so 32 bytes become 64 characters.
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

// The text is an fmt template: doubled braces come out as single ones, and {0} to {3} take origin,
// label, secret and servers. The script ends early in a frame, on another origin, when the object
// already exists or without the message handler. Its dispatch walks a copy of the listeners, so a
// callback may unsubscribe during an event, and one that throws does not stop the rest.
std::string bridge_script(const std::string& origin, const std::string& label,
                          const std::string& secret, const Json& servers) {
  // JSON quoting turns each value into a script literal with non-ASCII characters escaped. Invalid
  // UTF-8 is replaced, where the default handler would throw.
  auto js = [](const std::string& s) {
    return Json(s).dump(-1, ' ', true, Json::error_handler_t::replace);
  };
  // The secret lives only in this closure; frames never get the script.
  return fmt::format(R"JS((function () {{
  "use strict";
  if (window.top !== window || window.location.origin !== {0}) return;
  if (Object.prototype.hasOwnProperty.call(window, "__MARLIX__")) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.marlix;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var secret = {2};
  var label = {1};
  var servers = {3};
  var listeners = new Map();
  var nextId = 1;
  function text(e) {{
    if (typeof e === "string") return e;
    if (e && typeof e.message === "string") return e.message;
    return String(e);
  }}
  function invoke(cmd, args) {{
    var p;
    try {{
      p = post({{ s: secret, cmd: String(cmd), args: args === undefined || args === null ? {{}} : args }});
    }} catch (e) {{
      return Promise.reject(text(e));
    }}
    return Promise.resolve(p).then(function (raw) {{
      var r = JSON.parse(raw);
      if (r.ok) return r.value;
      throw typeof r.value === "string" ? r.value : JSON.stringify(r.value);
    }}, function (e) {{
      throw text(e);
    }});
  }}
  function listen(event, cb) {{
    var name = String(event);
    var id = nextId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, cb);
    return Promise.resolve(function () {{
      var m = listeners.get(name);
      if (m) m.delete(id);
    }});
  }}
  function emit(event, payload) {{
    return invoke("plugin:event|emit", {{ event: String(event), payload: payload === undefined ? null : payload }})
      .then(function () {{}});
  }}
  function emitTo(target, event, payload) {{
    return invoke("plugin:event|emit_to", {{ target: String(target), event: String(event),
      payload: payload === undefined ? null : payload }}).then(function () {{}});
  }}
  function dispatch(event, payload, source) {{
    var m = listeners.get(event);
    if (!m) return;
    Array.from(m.values()).forEach(function (cb) {{
      try {{
        var e = {{ event: event, payload: payload }};
        if (source !== null && source !== undefined) e.windowLabel = source;
        cb(e);
      }} catch (err) {{
        console.error(err);
      }}
    }});
  }}
  // Elements marked data-marlix-drag-region move the window (frameless windows).
  document.addEventListener("mousedown", function (e) {{
    if (e.button !== 0 || e.detail > 1 || !(e.target instanceof Element)) return;
    if (!e.target.hasAttribute("data-marlix-drag-region")) return;
    e.preventDefault();
    invoke("plugin:window|start_dragging").catch(function () {{}});
  }}, true);
  Object.defineProperty(window, "__MARLIX__", {{
    value: Object.freeze({{ invoke: invoke, listen: listen, emit: emit, emitTo: emitTo,
                           windowLabel: label, servers: servers ? Object.freeze(servers) : undefined,
                           __dispatch: dispatch }}),
    enumerable: false, writable: false, configurable: false
  }});
}})();
)JS",
                     js(origin), js(label), js(secret),
                     servers.empty() ? std::string("null")
                                     : servers.dump(-1, ' ', true, Json::error_handler_t::replace));
}

std::optional<BridgeCall> parse_bridge_message(const std::string& json, const std::string& secret) {
  // With exceptions off, malformed text yields a discarded value, which the next check turns into
  // no call.
  Json msg = Json::parse(json, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) return std::nullopt;
  auto s = msg.find("s");
  auto cmd = msg.find("cmd");
  if (s == msg.end() || !s->is_string() || cmd == msg.end() || !cmd->is_string())
    return std::nullopt;
  const auto& given = s->get_ref<const std::string&>();
  // Compare in constant time.
  if (given.size() != secret.size() || secret.empty()) return std::nullopt;
  // Differences gather over the whole length: 'a' against 'c' leaves 2, and no later byte can
  // clear it.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < secret.size(); ++i)
    diff |= static_cast<unsigned char>(given[i] ^ secret[i]);
  if (diff != 0) return std::nullopt;
  BridgeCall call{cmd->get<std::string>(), Json::object()};
  auto args = msg.find("args");
  // Absent or null arguments stay an empty object; other values pass on unchanged, even a list.
  if (args != msg.end() && !args->is_null()) call.args = *args;
  return call;
}

std::string bridge_answer(bool ok, const Json& value) {
  return Json{{"ok", ok}, {"value", value}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace shell::gtk
