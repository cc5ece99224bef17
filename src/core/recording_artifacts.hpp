// The record a stopped recording leaves behind: what the engine hands to the upload.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace recorder {

// What a stopped recording yields (never serialised).
struct RecordingArtifacts {
  std::string title;
  std::filesystem::path folder;
  std::filesystem::path mic_path;
  std::filesystem::path sys_path;
  std::filesystem::path mixed_path;
  std::string mic_device;
  std::string sys_device;
  std::optional<float> mic_peak_dbfs;
  std::optional<float> sys_peak_dbfs;
  std::chrono::system_clock::time_point started_at;
  std::chrono::system_clock::time_point ended_at;
  std::uint32_t mic_sample_rate = 0;
  std::uint32_t sys_sample_rate = 0;
};

}  // namespace recorder
