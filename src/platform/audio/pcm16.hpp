// 16-bit PCM as WAV files and the sound server's streams carry it (little-endian), as floats.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::audio {

// Converts `count` samples at `in` (two bytes each, little-endian) to floats: a sample over
// 32767, so that the 16-bit writer gives every one back as it was (-32768 lies a hair below -1
// and comes back as -32767).
void pcm16le_to_float(const std::uint8_t* in, std::size_t count, float* out);

}  // namespace platform::audio
