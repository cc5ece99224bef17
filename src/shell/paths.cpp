/*
 * Computes an application's per-user folders from the XDG variables, falling back to the usual
 * folders below the home folder; it works on paths alone and creates none of them.
 */
#include <cstdlib>
#include <system_error>

#include "shell/types.hpp"

namespace shell {

namespace {

std::filesystem::path home_dir() {
  const char* h = std::getenv("HOME");
  return h && *h ? std::filesystem::path(h) : std::filesystem::path("/");
}

// An XDG variable counts only when it holds an absolute path.
std::filesystem::path xdg(const char* var, const std::filesystem::path& fallback) {
  const char* v = std::getenv(var);
  if (v && *v && std::filesystem::path(v).is_absolute()) return v;
  return fallback;
}

}  // namespace

Paths Paths::for_identifier(const std::string& identifier) {
  auto home = home_dir();
  Paths p;
  p.config_dir = xdg("XDG_CONFIG_HOME", home / ".config") / identifier;
  p.data_dir = xdg("XDG_DATA_HOME", home / ".local" / "share") / identifier;
  p.cache_dir = xdg("XDG_CACHE_HOME", home / ".cache") / identifier;
  p.log_dir = p.data_dir / "logs";
  // The overload with an error_code reports a TMPDIR that is no folder instead of throwing, so
  // "/tmp" can step in.
  std::error_code ec;
  p.temp_dir = std::filesystem::temp_directory_path(ec);
  if (ec) p.temp_dir = "/tmp";
  return p;
}

}  // namespace shell
