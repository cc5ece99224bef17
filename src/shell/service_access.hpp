// Which windows may call which of the shell's own service commands, and with which scopes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct Capability {
  std::vector<std::string> windows;       // label patterns, "*" as wildcard ("viewer-*")
  std::vector<std::string> commands;      // "window|show", "event|emit", ...
  std::vector<std::string> fs_scope;      // path patterns, "$HOME/x/**"
  std::vector<std::string> opener_scope;  // address patterns, "https://**"

  bool window_covered(std::string_view label) const;
  bool allows(std::string_view label, std::string_view command) const;
  bool path_allowed(std::string_view path) const;  // after normalising
  bool address_allowed(std::string_view url) const;
};

// Glob match with "*" (no "/") and "**" (anything).
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace shell
