// The per-sample definition of the peak meter, written independently of it: decode every
// measured sample and keep the largest magnitude per channel. The tests and the fuzz target
// hold the meter to it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "gate/peak_meter.h"

namespace tenvora::testing_support {

inline Peaks StraightforwardPeaks(const uint8_t* data, size_t length, int32_t bits,
                                  int32_t channels) {
  Peaks peaks;
  if ((bits != 8 && bits != 16 && bits != 24) || channels <= 0) return peaks;
  const size_t frame = size_t(bits) * size_t(channels) / 8;
  if (frame == 0) return peaks;
  auto decode = [&](size_t at) -> int32_t {
    if (bits == 8) return int32_t(data[at]) - 128;
    if (bits == 16) return int16_t(data[at] | (data[at + 1] << 8));
    int32_t v = data[at] | (data[at + 1] << 8) | (data[at + 2] << 16);
    return v >= 0x800000 ? v - 0x1000000 : v;
  };
  for (size_t k = 0; k + frame <= length; k += frame) {
    peaks.first = std::max(peaks.first, std::abs(decode(k)));
    if (channels == 2) peaks.second = std::max(peaks.second, std::abs(decode(k + frame / 2)));
  }
  if (channels != 2) peaks.second = peaks.first;
  return peaks;
}

}  // namespace tenvora::testing_support
