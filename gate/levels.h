// Levels: a peak against the full scale of its format (8, 16 or 24 bits: 128, 32768, 8388608),
// in dBFS, and back. One rule for the tool's options and plot and for the property page: a
// level becomes the smallest sample value at or above it, never below, so that noise at the
// level does not open the gate.
//
// Plain C++, like the peak meter.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tenvora {

inline double FullScale(int32_t bitsPerSample) { return std::ldexp(1.0, bitsPerSample - 1); }

// The factor a level `db` above (below, when negative) another multiplies its peaks by.
inline double DbGain(double db) { return std::pow(10.0, db / 20.0); }

// The level of `peak` in dB relative to `fullScale`; minus infinity for 0.
inline double DbfsOf(double peak, double fullScale) {
  if (peak <= 0) return -INFINITY;
  return 20.0 * std::log10(peak / fullScale);
}
inline double PeakDbfs(int32_t peak, int32_t bitsPerSample) {
  return DbfsOf(peak, FullScale(bitsPerSample));
}

// The smallest sample value at or above `dbfs` (0 for minus infinity).
inline double PeakAtDbfs(double dbfs, int32_t bitsPerSample) {
  return std::ceil(FullScale(bitsPerSample) * DbGain(dbfs));
}

// A level as the tool and the page show it: one decimal, "-inf dBFS" for silence.
inline std::string DbfsText(double db) {
  if (std::isinf(db)) return "-inf dBFS";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dBFS", db);
  return text;
}

}  // namespace tenvora
