/*
 * Turns a recording's details into the JSON object of form fields sent with it, with durations,
 * levels and sample rates written as text.
 */
#include "upload/metadata.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "core/rfc3339.hpp"

namespace upload {

namespace meta {

std::string duration_seconds(std::chrono::system_clock::time_point start,
                             std::chrono::system_clock::time_point end) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
  const char* sign = ms < 0 ? "-" : "";
  // Negated as unsigned, so even the smallest count has a magnitude. The sign is kept apart
  // because division would lose it: -500 ms gives "-0.500".
  auto abs = ms < 0 ? -static_cast<unsigned long long>(ms) : static_cast<unsigned long long>(ms);
  return fmt::format("{}{}.{:03}", sign, abs / 1000, abs % 1000);
}

std::string level_text(float dbfs) {
  // Infinities and NaN get fixed spellings here, so only finite values reach to_chars.
  if (std::isinf(dbfs)) return dbfs < 0 ? "-inf" : "inf";
  if (std::isnan(dbfs)) return "NaN";
  char buf[64];
  // Without a precision, to_chars writes the fewest digits that read back exactly; fixed rules out
  // exponents.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, dbfs, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", dbfs);
  return std::string(buf, end);
}

}  // namespace meta

Json metadata_fields(const Recording& rec) {
  Json f = Json::object();
  f["title"] = rec.title;
  f["mic_device"] = rec.mic_device;
  f["sys_device"] = rec.sys_device;
  f["mic_sample_rate"] = std::to_string(rec.mic_sample_rate);
  f["sys_sample_rate"] = std::to_string(rec.sys_sample_rate);
  f["duration_seconds"] = meta::duration_seconds(rec.started_at, rec.ended_at);
  f["started_at"] = rfc3339::format_utc(rec.started_at);
  // A peak that was not measured leaves its key out.
  if (rec.mic_peak_dbfs) f["mic_peak_dbfs"] = meta::level_text(*rec.mic_peak_dbfs);
  if (rec.sys_peak_dbfs) f["sys_peak_dbfs"] = meta::level_text(*rec.sys_peak_dbfs);
  return f;
}

}  // namespace upload
