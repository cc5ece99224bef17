/*
 * Wraps a POSIX descriptor that one InputFile owns at a time and closes when destroyed. seek and
 * read_exact work on the descriptor's position, one after the other; read_at takes its own offset
 * and leaves that position alone. Failures come back as the system's error text.
 */
#include "upload/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace upload {

namespace {
std::string os_error(int err) { return std::strerror(err); }
}  // namespace

std::expected<InputFile, std::string> InputFile::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, since close may overwrite errno.
    int err = errno;
    ::close(fd);
    return std::unexpected(os_error(err));
  }
  // Opening a directory for reading succeeds, so it is refused here rather than at the first read.
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::unexpected(os_error(EISDIR));
  }
  return InputFile(fd, static_cast<std::uint64_t>(st.st_size));
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // The source is left with -1, so its destructor closes nothing.
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> InputFile::seek(std::uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0)
    return std::unexpected(os_error(errno));
  return {};
}

std::expected<void, std::string> InputFile::read_exact(std::span<char> buffer) {
  std::size_t done = 0;
  // read may give fewer bytes than asked; the loop continues after those already stored.
  while (done < buffer.size()) {
    ssize_t n = ::read(fd_, buffer.data() + done, buffer.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) return std::unexpected(std::string("unexpected end of file"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<std::size_t, std::string> InputFile::read_at(std::uint64_t offset,
                                                           std::span<char> buffer) {
  for (;;) {
    // One successful call is enough, so the result may be shorter than the buffer; only an
    // interrupted call is repeated.
    ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(os_error(errno));
  }
}

}  // namespace upload
