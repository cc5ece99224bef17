// Progress of one upload call: turns the growing byte count into "upload-progress" payloads,
// at most one per whole percent plus the final one.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "upload/upload.hpp"

namespace upload {

class ProgressCounter {
 public:
  // resumed_from is set for the resumable way (and appears in its events), empty for classic.
  ProgressCounter(std::uint64_t total, std::uint64_t start, std::optional<std::string> session_path,
                  std::optional<std::uint64_t> resumed_from, ProgressSink sink);

  // The count has grown by n bytes (a block accepted, a chunk taken).
  void add(std::uint64_t n);
  // The count was corrected to the server's position; emits nothing.
  void set(std::uint64_t bytes);
  std::uint64_t bytes() const { return bytes_.load(); }

  static std::uint64_t percent(std::uint64_t bytes, std::uint64_t total);

 private:
  std::uint64_t total_;
  std::atomic<std::uint64_t> bytes_;
  std::mutex mutex_;  // guards last_pct_ and the emission
  std::uint64_t last_pct_ = 0;
  std::optional<std::string> session_path_;
  std::optional<std::uint64_t> resumed_from_;
  ProgressSink sink_;
};

}  // namespace upload
