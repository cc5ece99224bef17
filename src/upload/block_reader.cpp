#include "upload/block_reader.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <system_error>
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

BlockReader::~BlockReader() { settle(); }

void BlockReader::begin(InputFile* file, std::size_t n) {
  std::span<char> into(buffers_[current_ ^ 1].data(), n);
  auto read = [file, into] { return file->read_exact(into); };
  ahead_size_ = n;
  try {
    pending_ = std::async(std::launch::async, read);
  } catch (const std::system_error&) {
    done_ = read();  // no thread to be had: read now
  }
}

void BlockReader::settle() {
  if (pending_.valid()) done_ = pending_.get();
}

void BlockReader::drop() {
  settle();
  done_.reset();
  ahead_following_ = false;
  following_.reset();
}

std::expected<void, std::string> BlockReader::place() {
  if (!misplaced_) return {};
  if (auto r = file_->seek(position_); !r) return r;
  misplaced_ = false;
  return {};
}

std::expected<void, std::string> BlockReader::discard() {
  // A read ahead in this file moved it on.
  if ((pending_.valid() || done_) && !ahead_following_) misplaced_ = true;
  drop();
  return place();
}

void BlockReader::use(InputFile file) {
  drop();
  file_ = std::make_unique<InputFile>(std::move(file));
  position_ = 0;
  misplaced_ = false;
}

std::expected<void, std::string> BlockReader::seek(std::uint64_t offset) {
  drop();
  position_ = offset;
  misplaced_ = true;
  return place();
}

std::expected<std::span<const char>, std::string> BlockReader::next(std::size_t n) {
  const int other = current_ ^ 1;
  std::span<char> block(buffers_[other].data(), n);
  settle();
  if (done_ && !ahead_following_ && ahead_size_ == n) {
    auto r = std::move(*done_);
    done_.reset();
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
  begin(file_.get(), n);
}

bool BlockReader::read_ahead_following(InputFile file, std::uint64_t offset, std::size_t n) {
  if (!discard()) return false;
  if (!file.seek(offset)) return false;
  following_ = std::make_unique<InputFile>(std::move(file));
  following_offset_ = offset;
  ahead_following_ = true;
  if (n > 0) begin(following_.get(), n);
  return true;
}

void BlockReader::take_following() {
  if (!following_) return;
  // The read under way goes on in the same file object, which only changes hands.
  file_ = std::move(following_);
  position_ = following_offset_;
  misplaced_ = false;
  ahead_following_ = false;
}

}  // namespace upload
