/*
 * Replaces files as a whole, makes private folders and reads files back. write_atomic sends the
 * content through write_fully into a temporary file and renames that over the target only once it
 * is written and closed. Failures come back as text that names the path, and read_cause relies on
 * the exact prefix that read_all puts there.
 */
#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace files {

Written write_fully(int fd, std::span<const char> bytes) {
  Written w;
  // w.bytes is also the offset of the next write: if 4 of 10 bytes were taken, the next call
  // starts at 4 and asks for 6. An empty span writes nothing and is no error.
  while (w.bytes < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + w.bytes, bytes.size() - w.bytes);
    if (n > 0) {
      w.bytes += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      w.error = n < 0 ? errno : EIO;
      break;
    }
  }
  return w;
}

std::expected<void, std::string> write_atomic(const std::filesystem::path& path,
                                              std::string_view content, Durability durability) {
  std::random_device rd;
  // The temporary file must lie in the target's folder, since rename cannot cross file systems.
  // O_EXCL makes a name already taken an error instead of overwriting that file.
  auto tmp = path;
  tmp += ".tmp-" + std::to_string(rd());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("write " + path.string() + ": " + std::strerror(errno));
  if (auto w = write_fully(fd, std::span<const char>(content.data(), content.size()));
      w.error != 0) {
    // Taken before close and unlink, which may change errno.
    std::string err = std::strerror(w.error);
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected("write " + path.string() + ": " + err);
  }
  if ((durability == Durability::synced && ::fsync(fd) != 0) || ::close(fd) != 0) {
    std::string err = std::strerror(errno);
    ::unlink(tmp.c_str());
    return std::unexpected("write " + path.string() + ": " + err);
  }
  // Replaces the name itself: a symbolic link at path gives way to the new file, and its target
  // stays as it was.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    std::string err = std::strerror(errno);
    ::unlink(tmp.c_str());
    return std::unexpected("rename " + path.string() + ": " + err);
  }
  return {};
}

bool create_private_dirs(const std::filesystem::path& dir, std::error_code& ec) {
  ec.clear();
  if (dir.empty()) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return false;
  }
  bool created = false;
  std::filesystem::path at;
  for (const auto& part : dir) {
    at /= part;
    // A trailing slash yields an empty last part; skipping it keeps what `created` says about the
    // folder before it.
    if (part.empty() || part == at.root_path()) continue;
    if (::mkdir(at.c_str(), 0700) == 0) {
      created = true;
      continue;
    }
    if (errno != EEXIST) {
      ec = std::error_code(errno, std::generic_category());
      return false;
    }
    created = false;
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      ec = std::make_error_code(std::errc::not_a_directory);
      return false;
    }
  }
  struct stat st {};
  // Only the owner's bits stay, so 0755 becomes 0700 and 0555 becomes 0500. Another user's folder
  // is left alone, and a failed chmod is not reported.
  if (!created && ::stat(dir.c_str(), &st) == 0 && st.st_uid == ::getuid() && (st.st_mode & 077))
    (void)::chmod(dir.c_str(), st.st_mode & 0700);
  return created;
}

std::expected<std::string, std::string> read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("read " + path.string() + ": " + std::strerror(errno));
  std::ostringstream ss;
  // An empty file sets failbit on ss, but str() still gives the empty string, so it reads as a
  // success.
  ss << in.rdbuf();
  if (in.bad()) return std::unexpected("read " + path.string() + ": read error");
  return ss.str();
}

std::string read_cause(const std::filesystem::path& path, const std::string& error) {
  const std::string prefix = "read " + path.string() + ": ";
  return error.starts_with(prefix) ? error.substr(prefix.size()) : error;
}

}  // namespace files
