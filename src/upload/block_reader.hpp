// The blocks of one track after another, each read while the block before it goes out: the
// line does not wait for the disk between two blocks.
//
// Two buffers of the block size, allocated once and reused for every track: the block being
// sent (its bytes stay put until the next call of next()) and the one being read behind it.
#pragma once

#include "upload/file.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace upload {

class BlockReader {
 public:
  explicit BlockReader(std::size_t block_size);
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;
  // Waits for a read under way.
  ~BlockReader();

  std::size_t block_size() const { return block_size_; }

  // Reads from this file from now on, at its position; a read ahead of the former one is dropped.
  void use(InputFile file);
  // Moves the position; a read ahead is dropped.
  std::expected<void, std::string> seek(std::uint64_t offset);
  // The next n bytes (at most the block size) from the position, the same error as
  // InputFile::read_exact when they cannot be read.
  std::expected<std::span<const char>, std::string> next(std::size_t n);
  // Starts reading the n bytes that follow the block next() gave last; the next call of next()
  // for n bytes takes them. Its failure is reported there, and only there.
  void read_ahead(std::size_t n);

 private:
  void drop();

  std::size_t block_size_;
  std::vector<char> buffers_[2];
  int current_ = 0;  // the buffer next() gave last
  std::optional<InputFile> file_;
  // Declared after what the read uses, so that it is waited for before they go.
  std::future<std::expected<void, std::string>> ahead_;
  std::size_t ahead_size_ = 0;
};

}  // namespace upload
