// Helpers of the audio tests: WAV fixtures written byte by byte, a log sink.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace audio_test {

using test_support::TempDir;

// Low byte first, as RIFF fields are little-endian whatever the host: 0x1234 is stored as 34 12.
inline void put16(std::vector<std::uint8_t>& v, std::uint16_t x) {
  v.push_back(x & 0xff);
  v.push_back(x >> 8);
}
inline void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back((x >> (8 * i)) & 0xff);
}

// A WAV file with the given format fields and raw sample bytes.
inline std::vector<std::uint8_t> wav_bytes(std::uint16_t tag, std::uint16_t channels,
                                           std::uint32_t rate, std::uint16_t bits,
                                           const std::vector<std::uint8_t>& data,
                                           std::optional<std::uint32_t> data_size = std::nullopt,
                                           std::optional<std::uint32_t> riff_size = std::nullopt) {
  std::vector<std::uint8_t> v;
  auto tag4 = [&](const char* t) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(t[i]));
  };
  tag4("RIFF");
  // 36 is what follows this field before the samples: 4 for WAVE, 24 for the fmt chunk and 8 for
  // the data chunk's header. Passing riff_size or data_size makes the header disagree with the
  // real length, while the bytes written stay the same.
  put32(v, riff_size.value_or(36 + static_cast<std::uint32_t>(data.size())));
  tag4("WAVE");
  tag4("fmt ");
  put32(v, 16);
  put16(v, tag);
  put16(v, channels);
  put32(v, rate);
  // Multiplies before dividing, so 44100 Hz, 2 channels and 16 bits give 176400 bytes per second;
  // the block size below is then 4.
  put32(v, rate * channels * bits / 8);
  put16(v, channels * bits / 8);
  put16(v, bits);
  tag4("data");
  put32(v, data_size.value_or(static_cast<std::uint32_t>(data.size())));
  v.insert(v.end(), data.begin(), data.end());
  return v;
}

// Replaces an existing file; the stream closes on return, so the caller can reopen the path at
// once.
inline void write_file(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that can't be opened yields an empty vector, not an error.
inline std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline std::vector<std::int16_t> pcm16_samples(const std::vector<std::uint8_t>& file) {
  std::vector<std::int16_t> out;
  // Skips the fixed 44-byte header that wav_bytes writes without looking for the data chunk.
  // Shorter input gives no samples, and an odd last byte is dropped.
  for (std::size_t i = 44; i + 1 < file.size(); i += 2)
    out.push_back(static_cast<std::int16_t>(file[i] | (file[i + 1] << 8)));
  return out;
}

// Collects the log lines of the audio engine's targets while alive.
struct LogCapture : test_support::LogCapture {
  LogCapture();
};

}  // namespace audio_test
