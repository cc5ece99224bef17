#include "platform/audio/pcm16.hpp"

#include <bit>
#include <cstring>

namespace platform::audio {

void pcm16le_to_float(const std::uint8_t* in, std::size_t count, float* out) {
  // The samples are read in host order, as the WAV writer writes them.
  static_assert(std::endian::native == std::endian::little,
                "16-bit samples are read in host order");
  // A plain loop the compiler puts on vector registers (see the build's options for this file);
  // the division is exact where a product with the reciprocal is not.
  for (std::size_t i = 0; i < count; ++i) {
    std::int16_t v;
    std::memcpy(&v, in + 2 * i, 2);
    out[i] = static_cast<float>(v) / 32767.0f;
  }
}

}  // namespace platform::audio
