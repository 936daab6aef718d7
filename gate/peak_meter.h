// Peak meter: the largest sample magnitude of the first and second channel of one buffer of
// interleaved little-endian PCM audio.
//
//   Peaks p = MeasurePeaks(data, length, 16, 2);   // p.first: left, p.second: right
//
// 8-bit samples are unsigned with an offset of 128, 16- and 24-bit samples signed. A frame is
// (bits x channels) / 8 bytes; bytes after the last whole frame are ignored. With exactly two
// channels each channel is measured on its own; with any other channel count only the first
// sample of each frame is measured and both peaks are the same. Other bit depths, and formats
// whose frame would be shorter than one byte, read nothing and measure 0 and 0.
//
// Plain C++: no allocation, no lock, one pass that reads each measured sample once.
#pragma once

#include <cstdint>

namespace tenvora {

struct Peaks {
  int32_t first = 0;
  int32_t second = 0;
};

Peaks MeasurePeaks(const uint8_t* data, uint32_t length, int32_t bitsPerSample, int32_t channels);

}  // namespace tenvora
