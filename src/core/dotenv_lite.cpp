#include "core/dotenv_lite.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/utf8.hpp"

namespace dotenv_lite {
namespace {

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Trims Unicode white space at both ends of valid UTF-8 text.
std::string_view trim(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    char32_t cp;
    std::size_t n = utf8::decode(s, start, cp);
    if (n == 0 || !is_space(cp)) break;
    start += n;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last code point.
    std::size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    char32_t cp;
    std::size_t n = utf8::decode(s, k, cp);
    if (n == 0 || k + n != end || !is_space(cp)) break;
    end = k;
  }
  return s.substr(start, end - start);
}

}  // namespace

bool valid_utf8(std::string_view text) { return utf8::is_valid(text); }

bool reserved_key(std::string_view key) {
  if (key.starts_with("MARLIX_") || key.starts_with("WEBKIT_INSPECTOR") || key == "APPIMAGE")
    return true;
  // What makes the loader, GTK, GIO, GStreamer, the graphics stack or a started program run
  // code from a place the variable names.
  static constexpr std::array<std::string_view, 12> kPrefixes = {
      "LD_",         "GST_PLUGIN_", "GST_REGISTRY", "GTK_", "GTK3_",  "GIO_",
      "GDK_PIXBUF_", "__EGL_",      "__GLX_",       "VK_",  "PYTHON", "WEBKIT_"};
  static constexpr std::array<std::string_view, 12> kNames = {"PATH",
                                                              "GLIBC_TUNABLES",
                                                              "GCONV_PATH",
                                                              "LIBGL_DRIVERS_PATH",
                                                              "GBM_BACKENDS_PATH",
                                                              "LIBVA_DRIVERS_PATH",
                                                              "VDPAU_DRIVER_PATH",
                                                              "GSETTINGS_BACKEND",
                                                              "GSETTINGS_SCHEMA_DIR",
                                                              "XDG_DATA_DIRS",
                                                              "NODE_OPTIONS",
                                                              "MESA_LOADER_DRIVER_OVERRIDE"};
  for (auto p : kPrefixes)
    if (key.starts_with(p)) return true;
  for (auto n : kNames)
    if (key == n) return true;
  return false;
}

namespace {

// Where a ".env" may come from: a regular file of this user, of bounded size, in a folder no
// one else may write to (else anyone with that right chooses what this process loads).
std::expected<std::string, std::string> read_trusted(const std::filesystem::path& path) {
  const std::string name = path.string();
  // Non-blocking: a FIFO of that name must not hold up the start.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(name + ": " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(name + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(name + ": is a directory");
  if (!S_ISREG(st.st_mode)) return std::unexpected(name + ": not a regular file");
  if (st.st_uid != ::getuid()) return std::unexpected(name + ": owned by another user");
  if (st.st_size > static_cast<off_t>(kMaxFileBytes))
    return std::unexpected(name + ": larger than " + std::to_string(kMaxFileBytes) + " bytes");
  // The folder of the name and, for a link, of the file it leads to.
  std::error_code ec;
  for (const auto& folder :
       {path.parent_path(), std::filesystem::canonical(path, ec).parent_path()}) {
    if (folder.empty()) continue;
    struct stat ds {};
    if (::stat(folder.c_str(), &ds) != 0)
      return std::unexpected(name + ": " + std::strerror(errno));
    if (ds.st_mode & (S_IWGRP | S_IWOTH))
      return std::unexpected(name + ": in a folder others may write to (" + folder.string() + ")");
  }
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(name + ": " + std::strerror(errno));
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > kMaxFileBytes)
      return std::unexpected(name + ": larger than " + std::to_string(kMaxFileBytes) + " bytes");
  }
  return text;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, nl == std::string_view::npos ? text.size() - pos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, eq));
    std::string_view value = trim(line.substr(eq + 1));
    if (key.empty()) continue;
    if (key.find('\0') != std::string_view::npos || value.find('\0') != std::string_view::npos)
      continue;
    if (value.size() >= 2 && value.front() == value.back() &&
        (value.front() == '"' || value.front() == '\'')) {
      value = value.substr(1, value.size() - 2);
    }
    out.emplace_back(std::string(key), std::string(value));
  }
  return out;
}

std::expected<void, std::string> load_from(const std::filesystem::path& path) {
  auto text = read_trusted(path);
  if (!text) return std::unexpected(text.error());
  if (!valid_utf8(*text))
    return std::unexpected(path.string() + ": stream did not contain valid UTF-8");
  for (const auto& [key, value] : parse(*text)) {
    // setenv with overwrite 0 keeps a variable the process already has, also an empty one.
    if (!reserved_key(key)) ::setenv(key.c_str(), value.c_str(), 0);
  }
  return {};
}

}  // namespace dotenv_lite
