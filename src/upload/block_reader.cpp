#include "upload/block_reader.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

namespace upload {

namespace {
constexpr std::size_t kLargePage = 2u * 1024 * 1024;
}

BlockBuffer::BlockBuffer(std::size_t size) {
  // Room to start on a large page's boundary; the system gives anonymous pages zero-filled.
  mapped_ = std::max<std::size_t>(size, 1) + (size >= kLargePage ? kLargePage : 0);
  mapping_ = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping_ == MAP_FAILED) throw std::bad_alloc();
  auto at = reinterpret_cast<std::uintptr_t>(mapping_);
  if (size >= kLargePage) {
    at = (at + kLargePage - 1) & ~(std::uintptr_t{kLargePage} - 1);
    // Only advice: without large pages the buffer works the same, a little slower.
    (void)::madvise(reinterpret_cast<void*>(at), size, MADV_HUGEPAGE);
  }
  data_ = reinterpret_cast<char*>(at);
}

BlockBuffer::~BlockBuffer() {
  if (mapping_) ::munmap(mapping_, mapped_);
}

BlockReader::BlockReader(std::size_t block_size)
    : block_size_(block_size), buffers_{BlockBuffer(block_size), BlockBuffer(block_size)} {}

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
