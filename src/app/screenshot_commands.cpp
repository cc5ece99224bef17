/*
 * Grabs the screen into a file inside a fresh temporary folder, reads the file back and encodes it
 * as a data URL. The steps run in order and the first failure returns its own error text. The
 * folder object lives until the function returns, so the bytes are in memory before its destructor
 * deletes the file.
 */
#include "app/screenshot_commands.hpp"

#include <sodium.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/atomic_file.hpp"
#include "core/dotenv_lite.hpp"
#include "platform/screen/grab.hpp"

namespace screenshot_commands {
namespace fs = std::filesystem;

namespace {

std::string base64(const std::string& bytes) {
  // The length includes the terminating NUL that libsodium writes: 3 bytes give 5 here, and the
  // resize below leaves the 4 characters.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// A folder only this user can read, removed when the capture is done.
class PrivateDir {
 public:
  explicit PrivateDir(const fs::path& parent) {
    // mkdtemp replaces the six X in place, so it needs a writable string.
    std::string tmpl = (parent / "marlix-shot-XXXXXX").string();
    if (::mkdtemp(tmpl.data()))
      path_ = tmpl;
    else
      error_ = std::strerror(errno);
  }
  ~PrivateDir() {
    std::error_code ec;
    // The path is empty when mkdtemp failed. The error_code overload keeps a failed removal from
    // throwing out of the destructor.
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  const std::string& error() const { return error_; }

 private:
  fs::path path_;
  std::string error_;
};

}  // namespace

std::expected<std::string, std::string> capture_screenshot_with(const Grabber& grab,
                                                                const fs::path& temp_dir) {
  auto dir_text = temp_dir.string();
  if (!dotenv_lite::valid_utf8(dir_text)) return std::unexpected("ungültiger Temp-Pfad");
  PrivateDir dir(temp_dir);
  if (dir.path().empty()) return std::unexpected("screencapture: " + dir.error());
  const fs::path file = dir.path() / kFileName;
  if (auto r = grab(file); !r) return std::unexpected("screencapture fehlgeschlagen: " + r.error());
  auto bytes = files::read_all(file);
  if (!bytes) return std::unexpected("read screenshot: " + files::read_cause(file, bytes.error()));
  // A grabber can report success and still leave an empty file.
  if (bytes->empty()) return std::unexpected("leerer Screenshot");
  // Repeated calls return 1, so only a negative result is a failure.
  if (sodium_init() < 0) return std::unexpected("read screenshot: base64 unavailable");
  return "data:image/png;base64," + base64(*bytes);
}

std::expected<std::string, std::string> capture_screenshot() {
  std::error_code ec;
  auto tmp = fs::temp_directory_path(ec);
  if (ec) return std::unexpected("ungültiger Temp-Pfad");
  return capture_screenshot_with(platform::screen::grab_root_png, tmp);
}

}  // namespace screenshot_commands
