/*
 * Decides whether a window may run a command, reach a path or open an address, by searching the
 * lists a Capability holds. Each check returns true at the first entry that matches and false when
 * none does, so an empty list permits nothing. Window labels, paths and addresses go through the
 * glob matcher, while command names are compared exactly.
 */
#include "shell/capability.hpp"

#include <cstdlib>
#include <filesystem>

namespace shell {

namespace {

bool match_from(std::string_view p, std::string_view t) {
  while (!p.empty()) {
    if (p.starts_with("**")) {
      p.remove_prefix(2);
      for (std::size_t i = 0; i <= t.size(); ++i)
        if (match_from(p, t.substr(i))) return true;
      return false;
    }
    if (p.front() == '*') {
      p.remove_prefix(1);
      for (std::size_t i = 0; i <= t.size(); ++i) {
        if (match_from(p, t.substr(i))) return true;
        if (i < t.size() && t[i] == '/') return false;
      }
      return false;
    }
    if (t.empty() || p.front() != t.front()) return false;
    p.remove_prefix(1);
    t.remove_prefix(1);
  }
  return t.empty();
}

std::string expand_home(std::string_view pattern) {
  constexpr std::string_view var = "$HOME";
  if (!pattern.starts_with(var)) return std::string(pattern);
  const char* home = std::getenv("HOME");
  if (!home || !*home) return {};  // no home folder: the entry covers nothing
  std::string h = home;
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  return h + std::string(pattern.substr(var.size()));
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) { return match_from(pattern, text); }

bool Capability::window_covered(std::string_view label) const {
  for (const auto& w : windows)
    if (glob_match(w, label)) return true;
  return false;
}

bool Capability::allows(std::string_view label, std::string_view command) const {
  if (!window_covered(label)) return false;
  for (const auto& c : commands)
    if (c == command) return true;
  return false;
}

bool Capability::path_allowed(std::string_view path) const {
  std::filesystem::path p(path);
  if (!p.is_absolute()) return false;
  std::string norm = p.lexically_normal().string();
  while (norm.size() > 1 && norm.back() == '/') norm.pop_back();
  for (const auto& entry : fs_scope) {
    std::string pat = expand_home(entry);
    if (!pat.empty() && glob_match(pat, norm)) return true;
  }
  return false;
}

bool Capability::address_allowed(std::string_view url) const {
  for (const auto& pat : opener_scope)
    if (glob_match(pat, url)) return true;
  return false;
}

}  // namespace shell
