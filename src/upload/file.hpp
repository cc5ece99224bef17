// A recording file opened for streaming: exact reads, seeks and reads at an offset.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace upload {

class InputFile {
 public:
  // The error is the system's text ("No such file or directory").
  static std::expected<InputFile, std::string> open(const std::filesystem::path& path);
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  std::uint64_t size() const { return size_; }
  std::expected<void, std::string> seek(std::uint64_t offset);
  // Fills the whole buffer from the current position; a file that ends early is an error.
  std::expected<void, std::string> read_exact(std::span<char> buffer);
  // Reads up to buffer.size() bytes at an offset without moving the position; 0 at the end.
  std::expected<std::size_t, std::string> read_at(std::uint64_t offset, std::span<char> buffer);

 private:
  explicit InputFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace upload
