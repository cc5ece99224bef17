// The page side of the bridge, as injected into the top frame of our own pages.
#pragma once

#include <optional>
#include <string>

#include "shell/page_origin.hpp"
#include "shell/types.hpp"

namespace shell::gtk {

// A fresh random secret (hex) for one window.
std::string new_secret();

// The user script defining window.__MARLIX__ for a window; it does nothing in frames and on
// pages whose origin is not `origin`. A non-empty `servers` ({knowledge, controlPlane}) becomes
// window.__MARLIX__.servers, the server addresses the pages use in place of their built-in ones.
std::string bridge_script(const std::string& origin, const std::string& label,
                          const std::string& secret, const Json& servers = Json::object());

struct BridgeCall {
  std::string command;
  Json args;
};

// Checks one posted message: it must be {s: secret, cmd: text, args?: object}. None when the
// secret is wrong or missing, or the message has another shape.
std::optional<BridgeCall> parse_bridge_message(const std::string& json, const std::string& secret);

// The text the page's promise receives: {"ok":bool,"value":...}.
std::string bridge_answer(bool ok, const Json& value);

using shell::origin_of;

}  // namespace shell::gtk
