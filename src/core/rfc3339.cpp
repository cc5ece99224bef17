/*
 * Converts between time points and RFC 3339 text. Writing floors the time to a whole second, takes
 * the calendar fields from that and appends the remainder as a fraction. Reading walks the text
 * from left to right, checks shape before ranges, and subtracts the offset at the end to reach
 * UTC. Failures come back as short error texts, not exceptions.
 */
#include "core/rfc3339.hpp"

#include <fmt/format.h>

#include <ctime>

namespace rfc3339 {
namespace {

// Reads exactly n decimal digits at pos. A failure may leave out at zero or half built, so callers
// use it only after true; ranges are theirs to check.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::tm utc_calendar(TimePoint t) {
  using namespace std::chrono;
  std::time_t tt =
      system_clock::to_time_t(time_point_cast<system_clock::duration>(floor<seconds>(t)));
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return tm;
}

std::string format_utc(TimePoint t, std::string_view zone) {
  using namespace std::chrono;
  // Floor, not truncation, keeps the remainder non-negative before 1970: half a second before the
  // epoch becomes second -1 plus 500'000'000 ns.
  auto secs = floor<seconds>(t);
  auto nanos = duration_cast<nanoseconds>(t - secs).count();
  std::tm tm = utc_calendar(t);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanos != 0) {
    // Picks the shortest of three widths that loses nothing: 250 ms gives ".250", 1500 µs gives
    // ".001500".
    if (nanos % 1'000'000 == 0)
      out += fmt::format(".{:03}", nanos / 1'000'000);
    else if (nanos % 1'000 == 0)
      out += fmt::format(".{:06}", nanos / 1'000);
    else
      out += fmt::format(".{:09}", nanos);
  }
  out += zone;
  return out;
}

std::expected<TimePoint, std::string> parse(std::string_view s) {
  using namespace std::chrono;
  const std::string kShort = "premature end of input";
  const std::string kBad = "input contains invalid characters";
  const std::string kRange = "input is out of range";
  int y, mo, d, h, mi, se;
  auto need = [&](std::size_t pos, char c) { return pos < s.size() && s[pos] == c; };
  // Shorter than the shortest complete stamp ("YYYY-MM-DDTHH:MM:SSZ").
  if (s.size() < 20) return std::unexpected(kShort);
  if (!digits(s, 0, 4, y) || !need(4, '-') || !digits(s, 5, 2, mo) || !need(7, '-') ||
      !digits(s, 8, 2, d))
    return std::unexpected(kBad);
  if (!(need(10, 'T') || need(10, 't') || need(10, ' '))) return std::unexpected(kBad);
  if (!digits(s, 11, 2, h) || !need(13, ':') || !digits(s, 14, 2, mi) || !need(16, ':') ||
      !digits(s, 17, 2, se))
    return std::unexpected(kBad);
  std::size_t pos = 19;
  long long ns = 0;
  if (need(pos, '.')) {
    ++pos;
    std::size_t n = 0;
    long long scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Each digit adds its place value: ".25" is 2 * 100'000'000 + 5 * 10'000'000 = 250'000'000
      // ns. Digits after the ninth are consumed but add nothing.
      if (n < 9) {
        ns += (s[pos] - '0') * scale;
        scale /= 10;
      }
      ++n;
      ++pos;
    }
    if (n == 0) return std::unexpected(kBad);
  }
  // The offset is mandatory; a stamp that ends after its fraction stops here.
  if (pos >= s.size()) return std::unexpected(kShort);
  int offset_min = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (pos + 6 > s.size()) return std::unexpected(kShort);
    if (!digits(s, pos + 1, 2, oh) || !need(pos + 3, ':') || !digits(s, pos + 4, 2, om))
      return std::unexpected(kBad);
    if (oh > 23 || om > 59) return std::unexpected(kRange);
    offset_min = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::unexpected(kBad);
  }
  if (pos != s.size()) return std::unexpected(std::string("trailing input"));
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // ok() also refuses days the month lacks, such as 30 February.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return std::unexpected(kRange);
  if (se == 60) se = 59;  // a leap second reads as the second before it
  // An offset east of UTC is positive, so it is subtracted: 13:05 at "+02:00" is 11:05 UTC.
  auto tp = sys_days{ymd} + hours{h} + minutes{mi} + seconds{se} - minutes{offset_min};
  return time_point_cast<system_clock::duration>(tp) +
         duration_cast<system_clock::duration>(nanoseconds{ns});
}

}  // namespace rfc3339
