// The blocks of one track after another, each read ahead while the client waits for the
// server's answer to the block before it: the line does not wait for the disk between blocks.
//
// Two buffers of the block size, allocated once and reused for every track: the block being
// sent (its bytes stay put until the next call of next()) and the one read behind it.
//
// The buffers are fresh pages from the system, zero until first written, in large pages where
// the system offers them: 16 MiB filled with zeros and faulted in 4 KiB pages would hold up the
// first block by several milliseconds.
#pragma once

#include "upload/file.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace upload {

// Zero-filled memory straight from the system, released with the object.
class BlockBuffer {
 public:
  explicit BlockBuffer(std::size_t size);  // throws std::bad_alloc when there is no memory
  BlockBuffer(const BlockBuffer&) = delete;
  BlockBuffer& operator=(const BlockBuffer&) = delete;
  ~BlockBuffer();
  char* data() const { return data_; }

 private:
  void* mapping_ = nullptr;
  std::size_t mapped_ = 0;
  char* data_ = nullptr;
};

class BlockReader {
 public:
  explicit BlockReader(std::size_t block_size);

  std::size_t block_size() const { return block_size_; }

  // Reads from this file from now on, from its start; a block read ahead of the former one is
  // dropped.
  void use(InputFile file);
  // Moves the position; a block read ahead is dropped.
  std::expected<void, std::string> seek(std::uint64_t offset);
  // The next n bytes (at most the block size) from the position, the same error as
  // InputFile::read_exact when they cannot be read.
  std::expected<std::span<const char>, std::string> next(std::size_t n);
  // Reads the n bytes that follow the block next() gave last; the next call of next() for n
  // bytes takes them. A failure is reported there, and only there; a call for another size
  // reads at the same place again.
  void read_ahead(std::size_t n);

 private:
  // Forgets a block read ahead and puts the file back where it began.
  std::expected<void, std::string> discard();

  std::size_t block_size_;
  BlockBuffer buffers_[2];
  int current_ = 0;  // the buffer next() gave last
  std::optional<InputFile> file_;
  std::uint64_t position_ = 0;  // where the block after the one next() gave last begins
  std::optional<std::expected<void, std::string>> ahead_;  // the read of the block ahead
  std::size_t ahead_size_ = 0;
};

}  // namespace upload
