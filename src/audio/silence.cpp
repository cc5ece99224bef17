#include "audio/silence.hpp"

#include <cmath>
#include <fmt/format.h>

namespace silence {

bool counts_as_sound(const float* samples, std::size_t n) {
  if (n == 0) return false;
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    double s = samples[i];
    sum += s * s;
  }
  double rms = std::sqrt(sum / static_cast<double>(n));
  if (!(rms > 1e-9)) return false;
  float db = 20.0f * std::log10(static_cast<float>(rms));
  return db > -55.0f;
}

std::string CaptureHealth::debug_text() const {
  return fmt::format("CaptureHealth {{ mic_alive: {}, sys_alive: {}, mic_seen: {}, sys_seen: {} }}",
                     mic_alive, sys_alive, mic_seen, sys_seen);
}

}  // namespace silence
