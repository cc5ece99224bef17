// Window sizes and positions arrive as JSON numbers from pages; the window system takes
// 16-bit coordinates. Every number is clamped before it becomes an int.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>

namespace shell::geometry {

inline constexpr double kMaxSize = 16384;    // wider than any screen set-up
inline constexpr double kMaxOffset = 32767;  // X11 coordinates are 16-bit

inline int clamp_int(double v, double lo, double hi) {
  if (std::isnan(v)) return static_cast<int>(lo);
  return static_cast<int>(std::clamp(v, lo, hi));
}
inline int size(double v) { return clamp_int(v, 1, kMaxSize); }
inline int position(double v) { return clamp_int(v, -kMaxOffset, kMaxOffset); }
inline std::optional<double> size(std::optional<double> v) {
  return v ? std::optional<double>(size(*v)) : std::nullopt;
}
inline std::optional<double> position(std::optional<double> v) {
  return v ? std::optional<double>(position(*v)) : std::nullopt;
}
// The exit code of the process: 0..255, as the system keeps it.
inline int exit_code(double v) { return clamp_int(v, 0, 255); }

}  // namespace shell::geometry
