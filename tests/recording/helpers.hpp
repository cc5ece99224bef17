// Shared pieces of the recording tests: WAV tracks, recording folders and modification times.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audio/recorder.hpp"
#include "audio/wav.hpp"
#include "core/log.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace rectest {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::TempDir;

using test_support::read_file;
using test_support::write_file;

// A mono 16-bit tone (amplitude 0 gives digital silence).
inline void write_tone(const fs::path& p, double seconds, std::uint32_t rate, float amplitude,
                       double freq = 440.0) {
  // The fraction of a sample is dropped, so 1.0 s at 16000 gives exactly 16000 samples.
  std::vector<float> s(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * freq * i / rate));
  auto bytes = wav::encode_pcm16(s, rate, 1);
  // Built from the byte range because WAV data contains zero bytes, which would end a C string
  // early.
  write_file(p, std::string(bytes.begin(), bytes.end()));
}

// Takes the fields as UTC, so results do not depend on the time zone of the machine.
inline std::chrono::system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi,
                                                 int s) {
  using namespace std::chrono;
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

// A stopped recording with three tracks in `folder`.
inline recorder::RecordingArtifacts make_recording(const fs::path& folder, const std::string& title,
                                                   std::chrono::milliseconds length,
                                                   std::optional<float> mic_peak = -12.0f,
                                                   std::optional<float> sys_peak = -20.0f,
                                                   double track_secs = 1.0) {
  fs::create_directories(folder);
  write_tone(folder / "mic.wav", track_secs, 16000, 0.5f);
  // Four times as long as the other two and at another pitch, so a mix-up of tracks shows in size
  // and content.
  write_tone(folder / "sys.wav", track_secs * 4, 16000, 0.3f, 660);
  write_tone(folder / "mixed.wav", track_secs, 16000, 0.4f, 550);
  recorder::RecordingArtifacts a;
  a.title = title;
  a.folder = folder;
  a.mic_path = folder / "mic.wav";
  a.sys_path = folder / "sys.wav";
  a.mixed_path = folder / "mixed.wav";
  a.mic_device = "Test Mic";
  a.sys_device = "Test Out";
  // The peaks are taken from the arguments, not measured: the 0.5 microphone tone really peaks
  // near -6 dBFS, not -12. Pass nullopt for a track without a peak.
  a.mic_peak_dbfs = mic_peak;
  a.sys_peak_dbfs = sys_peak;
  a.started_at = utc(2025, 3, 4, 9, 15, 0);
  // Independent of the files' length: a recording can claim an hour while its tracks last seconds,
  // which keeps tests quick.
  a.ended_at = a.started_at + length;
  a.mic_sample_rate = 16000;
  a.sys_sample_rate = 16000;
  return a;
}

// Sets access and modification time alike. For a symbolic link the link itself is changed, not its
// target.
inline void set_mtime(const fs::path& p, std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  struct timespec ts[2];
  // Whole seconds and the remaining nanoseconds go into separate fields: 1.5 s becomes 1 and
  // 500000000. The time should not lie before 1970, where the remainder would be negative.
  ts[0].tv_sec = ts[1].tv_sec = ns / 1'000'000'000;
  ts[0].tv_nsec = ts[1].tv_nsec = ns % 1'000'000'000;
  ::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW);
}

using LogCapture = test_support::LogFileCapture;

}  // namespace rectest
