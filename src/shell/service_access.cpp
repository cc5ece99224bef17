/*
 * Decides what a window may do by matching labels, paths and addresses against glob patterns,
 * while command names must be equal. Every pattern check ends in match_from, which runs the
 * pattern as a small state machine over the text. An empty list grants nothing, because a check
 * answers true only on a match. Path and address checks take no label, so they say nothing about
 * the window that asks.
 */
#include "shell/service_access.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace shell {

namespace {

// "*" stands for any run without "/", "**" for any run at all. The pattern is walked as a set
// of positions over the text, one character at a time: linear in the text, no recursion.
bool match_from(std::string_view p, std::string_view t) {
  enum Kind : unsigned char { Literal, Star, DoubleStar };
  struct Token {
    Kind kind;
    char c;
  };
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '*' && i + 1 < p.size() && p[i + 1] == '*') {
      tokens.push_back({DoubleStar, 0});
      ++i;
    } else if (p[i] == '*') {
      tokens.push_back({Star, 0});
    } else {
      tokens.push_back({Literal, p[i]});
    }
  }
  const std::size_t n = tokens.size();
  // now[i] is set when the text read so far fits the first i tokens, and now[n] means a full
  // match. With "viewer-*" (8 tokens) the text "viewer-3" reaches 7, '3' keeps the star at 7, and
  // close() sets 8: a match.
  std::vector<char> now(n + 1, 0), next(n + 1, 0);
  auto close = [&](std::vector<char>& set) {  // a star may also stand for nothing
    // Going upwards carries a mark through several stars in a row in one pass.
    for (std::size_t i = 0; i < n; ++i)
      if (set[i] && tokens[i].kind != Literal) set[i + 1] = 1;
  };
  now[0] = 1;
  close(now);
  for (char c : t) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (!now[i]) continue;
      const Token& tk = tokens[i];
      if (tk.kind == Literal && tk.c == c) next[i + 1] = any = 1;
      if (tk.kind == DoubleStar || (tk.kind == Star && c != '/')) next[i] = any = 1;
    }
    if (!any) return false;
    close(next);
    now.swap(next);
  }
  return now[n] != 0;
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

bool glob_match(std::string_view pattern, std::string_view text) {
  return match_from(pattern, text);
}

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
