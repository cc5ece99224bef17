// RFC 3339 time stamps: the UTC form the side files and the upload write, and the reader.
#include "core/rfc3339.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;

TEST(Rfc3339, FormatsAsManyFractionDigitsAsNeededAndParsesOffsets) {
  const auto base = system_clock::time_point(sys_days{year{2025} / March / 4} + 9h + 15min);
  EXPECT_EQ(rfc3339::format_utc(base), "2025-03-04T09:15:00+00:00");
  EXPECT_EQ(rfc3339::format_utc(base + 250ms), "2025-03-04T09:15:00.250+00:00");
  EXPECT_EQ(rfc3339::format_utc(base + 1500us), "2025-03-04T09:15:00.001500+00:00");
  EXPECT_EQ(rfc3339::format_utc(base + 7ns), "2025-03-04T09:15:00.000000007+00:00");
  EXPECT_EQ(rfc3339::format_utc(base + 120ms, "Z"), "2025-03-04T09:15:00.120Z");
  EXPECT_EQ(rfc3339::parse("2025-03-04T10:15:00+01:00").value(), base);
  EXPECT_EQ(rfc3339::parse("2025-03-04T09:15:00.25Z").value(), base + 250ms);
  EXPECT_FALSE(rfc3339::parse("2025-03-04 09:15"));
  EXPECT_FALSE(rfc3339::parse("2025-13-04T09:15:00Z"));
  EXPECT_FALSE(rfc3339::parse("gestern"));
  // What is written reads back as the same instant.
  for (auto t : {base, base + 250ms, base + 1500us, base + 7ns})
    EXPECT_EQ(rfc3339::parse(rfc3339::format_utc(t)).value(), t);
}

}  // namespace
