// Recording folders below "<cache>/recordings" and the side files written next to the tracks:
// "meta.json" (the recording's description) and "uploaded.json" (the upload marker).
#pragma once

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "audio/recorder.hpp"
#include "core/rfc3339.hpp"
#include "shell/app.hpp"

namespace recording_commands {

// "<cache>/recordings", created with its ancestors on every call.
std::expected<std::filesystem::path, std::string> local_recordings_dir(const shell::AppHandle& app);
std::expected<std::filesystem::path, std::string> recordings_dir_in(
    const std::filesystem::path& cache_dir);

// The content of "meta.json".
struct PersistedMeta {
  std::string title;
  std::string started_at;  // RFC 3339, "+00:00"
  std::string ended_at;
  std::string mic_device;
  std::string sys_device;
  std::uint32_t mic_sample_rate = 0;
  std::uint32_t sys_sample_rate = 0;
  std::optional<float> mic_peak_dbfs;  // none also for a level that is not finite
  std::optional<float> sys_peak_dbfs;
  double duration_seconds = 0;
};

// End minus start in whole milliseconds, divided by 1000.
double duration_seconds(rfc3339::TimePoint started, rfc3339::TimePoint ended);

PersistedMeta meta_from_artifacts(const recorder::RecordingArtifacts& a);
// The indented form, keys in the file's order.
std::string meta_to_text(const PersistedMeta& m);
// An object with every key but the peak levels, or an array of the ten values in order;
// a key given twice, a missing key or a value of another type is an error.
std::expected<PersistedMeta, std::string> meta_from_text(std::string_view text);

// Writes folder/"meta.json" through a temporary file; "write meta.json: <error>".
std::expected<void, std::string> persist_meta(const std::filesystem::path& folder,
                                              const recorder::RecordingArtifacts& artifacts);
std::expected<void, std::string> write_meta(const std::filesystem::path& file,
                                            const PersistedMeta& meta);

// Writes folder/"uploaded.json"; a failure is logged, and answered false.
bool mark_uploaded(const std::filesystem::path& folder, const std::string& markdown_path);

// A path text that may have come from a page, checked to name a folder strictly inside the
// recordings folder: no "..", no link that leads out, no sibling that only shares a prefix.
// Answers the resolved path.
std::expected<std::filesystem::path, std::string> resolve_inside(
    const std::filesystem::path& recordings_dir, std::string_view session_path);

// Path text as the pages get it (bytes that are not UTF-8 replaced by U+FFFD).
std::string path_text(const std::filesystem::path& p);

}  // namespace recording_commands
