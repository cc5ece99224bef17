/*
 * Controls launch at login through one desktop entry file: enable() writes it, disable() deletes
 * it and is_enabled() reads it back, so the setting is kept nowhere but in that file.
 * for_identifier() fixes the entry's path and the program's path once, and entry_text() builds the
 * content from them, passing the program through desktop_exec_quote().
 */
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/atomic_file.hpp"
#include "shell/services_linux.hpp"

namespace shell {

std::string desktop_exec_quote(const std::string& arg) {
  // Characters that mean something to the launcher's word splitting make the argument quoted.
  bool quote = arg.empty();
  for (char c : arg)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '-' || c == '_' ||
          c == '.' || c == '+' || c == ',' || c == ':' || c == '@' || c == '=' || c == '%' ||
          static_cast<unsigned char>(c) >= 0x80))
      quote = true;
  // Two layers: the Exec rules ('"', '`', '$' and '\\' take a backslash inside quotes, '%' is
  // written "%%"), then the string rules of the file, which double every backslash once more and
  // write line breaks as escapes.
  std::string out = quote ? "\"" : "";
  // Worked through: "/opt/a b" only gains quotes, and "100%" becomes 100%% without any. A '$' is
  // written with two backslashes before it: reading the file makes them one, and the Exec rules
  // then take that one away. A backslash needs four for the same reason.
  for (char c : arg) {
    switch (c) {
      case '"':
      case '`':
      case '$':
        out += "\\\\";
        out += c;
        break;
      case '\\':
        out += "\\\\\\\\";
        break;
      case '%':
        out += "%%";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return quote ? out + "\"" : out;
}

XdgAutostart::XdgAutostart(std::filesystem::path entry, std::filesystem::path program,
                           AutostartEntry text)
    : entry_(std::move(entry)), program_(std::move(program)), text_(std::move(text)) {}

std::shared_ptr<XdgAutostart> XdgAutostart::for_identifier(const std::string& identifier,
                                                           AutostartEntry text) {
  std::filesystem::path config;
  const char* x = std::getenv("XDG_CONFIG_HOME");
  if (x && *x && std::filesystem::path(x).is_absolute())
    config = x;
  else
    config = std::filesystem::path(std::getenv("HOME") ? std::getenv("HOME") : "/") / ".config";
  // The program that runs now: the installed one when started from the installation.
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Without a readable link the entry names the program by its bare name. This has to come before
  // text is moved from below.
  if (ec) exe = text.name;
  return std::make_shared<XdgAutostart>(config / "autostart" / (identifier + ".desktop"), exe,
                                        std::move(text));
}

std::string XdgAutostart::entry_text() const {
  std::ostringstream s;
  s << "[Desktop Entry]\n"
    << "Type=Application\n"
    << "Version=1.0\n"
    << "Name=" << text_.name << "\n";
  if (!text_.comment.empty()) s << "Comment=" << text_.comment << "\n";
  if (!text_.icon.empty()) s << "Icon=" << text_.icon << "\n";
  s << "Exec=" << desktop_exec_quote(program_.string()) << " --autostart\n"
    << "Terminal=false\n"
    << "X-GNOME-Autostart-enabled=true\n";
  return s.str();
}

// A missing entry is a plain "off"; only a failed lookup or an unreadable file is an error.
std::expected<bool, std::string> XdgAutostart::is_enabled() {
  std::error_code ec;
  if (!std::filesystem::exists(entry_, ec)) {
    if (ec) return std::unexpected(ec.message());
    return false;
  }
  std::ifstream in(entry_);
  if (!in) return std::unexpected("cannot read " + entry_.string());
  std::string line;
  while (std::getline(in, line)) {
    // Desktop tools may switch an entry off by a key and leave the file in place, so its existence
    // alone does not mean "on".
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

// Writes the full text each time, so an entry that was switched off by a key is on again
// afterwards.
std::expected<void, std::string> XdgAutostart::enable() {
  std::error_code ec;
  std::filesystem::create_directories(entry_.parent_path(), ec);
  if (ec) return std::unexpected("create " + entry_.parent_path().string() + ": " + ec.message());
  return files::write_atomic(entry_, entry_text());
}

// Climbs from the program's folder to the root: for /home/a/p/build/bin/x it looks in bin, then
// finds the cache file in build. A bare program name has no parent folder and counts as installed.
std::optional<std::string> XdgAutostart::not_installed() const {
  std::error_code ec;
  for (auto dir = program_.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (std::filesystem::exists(dir / "CMakeCache.txt", ec))
      return program_.string() + " liegt im Build-Ordner " + dir.string();
    // The root is its own parent, so without this the loop would never end.
    if (dir == dir.root_path()) break;
  }
  return std::nullopt;
}

std::expected<void, std::string> XdgAutostart::disable() {
  std::error_code ec;
  // Removing a file that does not exist is no error, so disabling twice succeeds.
  std::filesystem::remove(entry_, ec);
  if (ec) return std::unexpected("remove " + entry_.string() + ": " + ec.message());
  return {};
}

}  // namespace shell
