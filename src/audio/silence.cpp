/*
 * Reduces a chunk to its sum of squares and judges loudness from that sum and the sample count, so
 * both overloads share one threshold.
 */
#include "audio/silence.hpp"

#include <fmt/format.h>

#include <cmath>

namespace silence {

bool counts_as_sound(const float* samples, std::size_t n) {
  if (n == 0) return false;
  // Four running sums (in double, as one would be) let the loop run on vector registers.
  double part[4] = {0.0, 0.0, 0.0, 0.0};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4)
    for (std::size_t k = 0; k < 4; ++k) {
      double s = samples[i + k];
      part[k] += s * s;
    }
  // The up to three samples left over join the first sum: of 10, the loop above takes 8.
  for (; i < n; ++i) {
    double s = samples[i];
    part[0] += s * s;
  }
  return counts_as_sound((part[0] + part[1]) + (part[2] + part[3]), n);
}

bool counts_as_sound(double sum_of_squares, std::size_t n) {
  if (n == 0) return false;
  double rms = std::sqrt(sum_of_squares / static_cast<double>(n));
  // Negated so that a NaN sum also counts as silence.
  if (!(rms > 1e-9)) return false;
  float db = 20.0f * std::log10(static_cast<float>(rms));
  // An RMS of 0.001 gives -60 and fails; 0.01 gives -40 and passes.
  return db > -55.0f;
}

std::string CaptureHealth::debug_text() const {
  return fmt::format("CaptureHealth {{ mic_alive: {}, sys_alive: {}, mic_seen: {}, sys_seen: {} }}",
                     mic_alive, sys_alive, mic_seen, sys_seen);
}

}  // namespace silence
