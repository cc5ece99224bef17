// Counting a repeated event and reporting it at most once per period: a page that keeps
// sending what is refused must not fill the log and rotate away the start of the session.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace report_limit {

class Counter {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Counter(Clock::duration period = std::chrono::minutes(1)) : period_(period) {}

  // Notes one event. Answers how many events the report that is due now covers (this one and
  // those held back since the last report), or nothing while the period since the last
  // report is still running.
  std::optional<std::size_t> note(Clock::time_point now) {
    ++held_;
    if (has_reported_ && now - reported_ < period_) return std::nullopt;
    has_reported_ = true;
    reported_ = now;
    std::size_t n = held_;
    held_ = 0;
    return n;
  }

  // Events noted since the last report (those a report has not covered yet).
  std::size_t held() const { return held_; }

 private:
  Clock::duration period_;
  // A flag beside a plain time rather than an optional time: g++ 12 takes the optional's
  // value for uninitialised where it is read behind the check.
  bool has_reported_ = false;
  Clock::time_point reported_{};
  std::size_t held_ = 0;
};

}  // namespace report_limit
