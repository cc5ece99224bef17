// The blocks of the tracks one after another, each read ahead on a thread of its own while the
// block before it goes out and the server answers: the line does not wait for the disk between
// blocks, nor between tracks, and the sending thread spends no time reading.
//
// Two buffers of the block size, allocated once and reused for every track: the block being
// sent (its bytes stay put until the next call of next()) and the one read behind it.
//
// The buffers are fresh pages from the system, zero until first written, in large pages where
// the system offers them: 16 MiB filled with zeros and faulted in 4 KiB pages would hold up the
// first block by several milliseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "upload/file.hpp"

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
  ~BlockReader();  // waits for a read under way
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  std::size_t block_size() const { return block_size_; }

  // Reads from this file from now on, from its start; a block read ahead is dropped.
  void use(InputFile file);
  // Moves the position; a block read ahead is dropped.
  std::expected<void, std::string> seek(std::uint64_t offset);
  // The next n bytes (at most the block size) from the position, the same error as
  // InputFile::read_exact when they cannot be read.
  std::expected<std::span<const char>, std::string> next(std::size_t n);
  // Begins to read the n bytes that follow the block next() gave last; the next call of next()
  // for n bytes waits for them and takes them. A failure is reported there, and only there; a
  // call for another size reads at the same place again.
  void read_ahead(std::size_t n);
  // Begins to read the first n bytes from `offset` of the file that follows this one. Answers
  // false, keeping nothing, when that offset cannot be sought. take_following() then makes it
  // the file in use; any other call before that drops it and its block.
  bool read_ahead_following(InputFile file, std::uint64_t offset, std::size_t n);
  // Whether a following file waits to be taken.
  bool has_following() const { return following_ != nullptr; }
  // Reads from the following file from now on, from the offset it was given with; the block
  // read ahead in it goes to the next call of next() for its size.
  void take_following();

 private:
  using Outcome = std::expected<void, std::string>;
  // Reads into the free buffer, on a thread of its own when one can be had.
  void begin(InputFile* file, std::size_t n);
  // Waits for the read under way, if any.
  void settle();
  // Forgets a following file and a block read ahead.
  void drop();
  // Puts the file at the position when a read ahead or a failed seek left it elsewhere; until
  // that succeeds, no block is read.
  std::expected<void, std::string> place();
  // drop(), then place().
  std::expected<void, std::string> discard();

  std::size_t block_size_;
  BlockBuffer buffers_[2];
  int current_ = 0;  // the buffer next() gave last
  std::unique_ptr<InputFile> file_;
  std::uint64_t position_ = 0;  // where the block after the one next() gave last begins
  bool misplaced_ = false;      // the file is not at position_
  std::unique_ptr<InputFile> following_;
  std::uint64_t following_offset_ = 0;
  // The read ahead: under way, or done; of ahead_size_ bytes, in the following file when
  // ahead_following_.
  std::future<Outcome> pending_;
  std::optional<Outcome> done_;
  std::size_t ahead_size_ = 0;
  bool ahead_following_ = false;
};

}  // namespace upload
