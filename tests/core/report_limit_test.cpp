#include "core/report_limit.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace std::chrono_literals;

TEST(ReportLimit, ReportsAtOnceThenAtMostOncePerPeriodWithTheHeldCount) {
  struct Step {
    std::chrono::milliseconds at;
    std::optional<std::size_t> report;
  };
  const std::vector<Step> steps = {
      {0ms, 1},              // the first is reported at once
      {10ms, std::nullopt},  // then held back
      {20ms, std::nullopt},
      {59'999ms, std::nullopt},
      {60'000ms, 4},  // a minute after the report: the three held and this one
      {60'001ms, std::nullopt},
      {200'000ms, 2},  // a long pause: the next one reports what was held
      {200'000ms, std::nullopt},
  };
  report_limit::Counter c;
  const auto start = report_limit::Counter::Clock::time_point{} + 1h;
  for (const auto& s : steps) EXPECT_EQ(c.note(start + s.at), s.report) << s.at.count();
  EXPECT_EQ(c.held(), 1u);
}

TEST(ReportLimit, ThousandsOfEventsInAMinuteGiveOneLine) {
  report_limit::Counter c;
  const auto start = report_limit::Counter::Clock::time_point{} + 1h;
  int lines = 0;
  for (int i = 0; i < 100'000; ++i)
    if (c.note(start + std::chrono::microseconds(i * 200))) ++lines;
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(c.held(), 99'999u);
}
