#include "upload/block_reader.hpp"

#include <system_error>
#include <utility>

namespace upload {

BlockReader::BlockReader(std::size_t block_size) : block_size_(block_size) {
  for (auto& b : buffers_) b.assign(block_size_, 0);
}

BlockReader::~BlockReader() { drop(); }

void BlockReader::drop() {
  if (ahead_.valid()) ahead_.wait();
  ahead_ = {};
  ahead_size_ = 0;
}

void BlockReader::use(InputFile file) {
  drop();
  file_.emplace(std::move(file));
}

std::expected<void, std::string> BlockReader::seek(std::uint64_t offset) {
  drop();
  return file_->seek(offset);
}

std::expected<std::span<const char>, std::string> BlockReader::next(std::size_t n) {
  const int other = current_ ^ 1;
  std::span<char> block(buffers_[other].data(), n);
  if (ahead_.valid() && ahead_size_ == n) {
    auto r = ahead_.get();
    ahead_size_ = 0;
    if (!r) return std::unexpected(std::move(r.error()));
  } else {
    drop();
    if (auto r = file_->read_exact(block); !r) return std::unexpected(std::move(r.error()));
  }
  current_ = other;
  return block;
}

void BlockReader::read_ahead(std::size_t n) {
  drop();
  if (n == 0) return;
  std::span<char> block(buffers_[current_ ^ 1].data(), n);
  InputFile* file = &*file_;
  try {
    ahead_ = std::async(std::launch::async, [file, block] { return file->read_exact(block); });
    ahead_size_ = n;
  } catch (const std::system_error&) {
    // No thread to spare: next() reads the block itself.
  }
}

}  // namespace upload
