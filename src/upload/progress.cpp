/*
 * Counts bytes atomically, then decides under a lock whether the new count is worth an event for
 * the sink.
 */
#include "upload/progress.hpp"

#include <algorithm>
#include <limits>

namespace upload {

ProgressCounter::ProgressCounter(std::uint64_t total, std::uint64_t start,
                                 std::optional<std::string> session_path,
                                 std::optional<std::uint64_t> resumed_from, ProgressSink sink)
    : total_(total),
      bytes_(start),
      session_path_(std::move(session_path)),
      resumed_from_(resumed_from),
      sink_(std::move(sink)) {}

std::uint64_t ProgressCounter::percent(std::uint64_t bytes, std::uint64_t total) {
  // 128 bits keep bytes * 100 from overflowing; a total of 0 divides as 1.
  unsigned __int128 p =
      static_cast<unsigned __int128>(bytes) * 100 / std::max<std::uint64_t>(total, 1);
  return p > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                       : static_cast<std::uint64_t>(p);
}

void ProgressCounter::add(std::uint64_t n) {
  std::uint64_t now = bytes_.fetch_add(n) + n;
  std::uint64_t pct = percent(now, total_);
  std::lock_guard lock(mutex_);
  // With a total of 1000, 5 bytes stay silent and 10 report 1%. Reaching the total always reports.
  if (now != total_ && pct < last_pct_ + 1) return;
  last_pct_ = pct;
  if (!sink_) return;
  UploadProgress p{now, total_, pct, session_path_, resumed_from_};
  try {
    // Runs with mutex_ held, so the sink must not call add.
    sink_(p);
  } catch (...) {
    // A progress event that cannot be delivered never stops the upload.
  }
}

// last_pct_ stays, so after a step back percentages already reported are not repeated.
void ProgressCounter::set(std::uint64_t bytes) { bytes_.store(bytes); }

}  // namespace upload
