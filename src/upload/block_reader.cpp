#include "upload/block_reader.hpp"

#include <utility>

namespace upload {

BlockReader::BlockReader(std::size_t block_size) : block_size_(block_size) {
  for (auto& b : buffers_) b.assign(block_size_, 0);
}

std::expected<void, std::string> BlockReader::discard() {
  if (!ahead_) return {};
  ahead_.reset();
  return file_->seek(position_);  // the read ahead moved the file on
}

void BlockReader::use(InputFile file) {
  ahead_.reset();
  file_.emplace(std::move(file));
  position_ = 0;
}

std::expected<void, std::string> BlockReader::seek(std::uint64_t offset) {
  ahead_.reset();
  if (auto r = file_->seek(offset); !r) return r;
  position_ = offset;
  return {};
}

std::expected<std::span<const char>, std::string> BlockReader::next(std::size_t n) {
  const int other = current_ ^ 1;
  std::span<char> block(buffers_[other].data(), n);
  if (ahead_ && ahead_size_ == n) {
    auto r = std::move(*ahead_);
    ahead_.reset();
    if (!r) return std::unexpected(std::move(r.error()));
  } else {
    if (auto r = discard(); !r) return std::unexpected(std::move(r.error()));
    if (auto r = file_->read_exact(block); !r) return std::unexpected(std::move(r.error()));
  }
  current_ = other;
  position_ += n;
  return block;
}

void BlockReader::read_ahead(std::size_t n) {
  if (!discard() || n == 0) return;  // a failed seek shows at the next read
  ahead_ = file_->read_exact(std::span<char>(buffers_[current_ ^ 1].data(), n));
  ahead_size_ = n;
}

}  // namespace upload
