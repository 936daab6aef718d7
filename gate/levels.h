// Levels: a peak against the full scale of its format (8, 16 or 24 bits: 128, 32768, 8388608),
// in dBFS, and back. One rule for the tool's options and plot and for the property page: a
// level becomes the smallest sample value at or above it, never below, so that noise at the
// level does not open the gate.
//
// Plain C++, like the peak meter.
#pragma once

#include <cmath>
#include <cstdint>

namespace tenvora {

inline double FullScale(int32_t bitsPerSample) { return std::ldexp(1.0, bitsPerSample - 1); }

// The level of `peak` in dB relative to full scale; minus infinity for 0.
inline double PeakDbfs(int32_t peak, int32_t bitsPerSample) {
  if (peak <= 0) return -INFINITY;
  return 20.0 * std::log10(peak / FullScale(bitsPerSample));
}

// The smallest sample value at or above `dbfs` (0 for minus infinity).
inline double PeakAtDbfs(double dbfs, int32_t bitsPerSample) {
  return std::ceil(FullScale(bitsPerSample) * std::pow(10.0, dbfs / 20.0));
}

}  // namespace tenvora
