#include "gate/peak_meter.h"

#include <emmintrin.h>

#include <algorithm>

// The wide paths keep a running maximum and minimum per lane (for 24-bit a running maximum of
// magnitudes) and fold them into per-channel peaks at the end; the scalar loop measures the
// frames the wide blocks leave over. Both give exactly the per-sample definition: the largest
// |sample| per channel.

namespace tenvora {
namespace {

int32_t Decode8(const uint8_t* p) { return int32_t(p[0]) - 128; }
int32_t Decode16(const uint8_t* p) { return int16_t(uint16_t(p[0] | (p[1] << 8))); }
int32_t Decode24(const uint8_t* p) {
  int32_t v = int32_t(p[0]) | (int32_t(p[1]) << 8) | (int32_t(p[2]) << 16);
  return (v ^ 0x800000) - 0x800000;
}

// Every decoded value is at least -8388608, so the magnitude never overflows.
int32_t Magnitude(int32_t v) { return v < 0 ? -v : v; }

// Measures frames [firstFrame, frameCount) one sample at a time, continuing from `peaks`.
template <int32_t (*Decode)(const uint8_t*)>
Peaks MeasureFrames(const uint8_t* data, uint32_t firstFrame, uint32_t frameCount,
                    uint32_t frameSize, bool stereo, Peaks peaks) {
  const uint32_t secondOffset = frameSize / 2;
  for (uint32_t k = firstFrame; k < frameCount; ++k) {
    const uint8_t* frame = data + size_t(k) * frameSize;
    peaks.first = std::max(peaks.first, Magnitude(Decode(frame)));
    if (stereo) peaks.second = std::max(peaks.second, Magnitude(Decode(frame + secondOffset)));
  }
  return peaks;
}

// Folds per-lane extremes into channel peaks: lanes alternate first/second channel when
// stereo (lane i belongs to channel i % 2), and all belong to the first channel otherwise.
template <typename Lane>
Peaks FoldLanes(const Lane* highs, const Lane* lows, int laneCount, int32_t silence, bool stereo) {
  Peaks peaks;
  for (int i = 0; i < laneCount; ++i) {
    int32_t magnitude = std::max(int32_t(highs[i]) - silence, silence - int32_t(lows[i]));
    int32_t& peak = (stereo && (i & 1)) ? peaks.second : peaks.first;
    peak = std::max(peak, magnitude);
  }
  return peaks;
}

Peaks Measure8(const uint8_t* data, uint32_t frames, uint32_t frameSize, bool stereo) {
  const uint32_t blocks = frames * frameSize / 16;
  __m128i highs = _mm_set1_epi8(char(0x80));
  __m128i lows = highs;
  for (uint32_t b = 0; b < blocks; ++b) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + size_t(b) * 16));
    highs = _mm_max_epu8(highs, v);
    lows = _mm_min_epu8(lows, v);
  }
  alignas(16) uint8_t h[16], l[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(h), highs);
  _mm_store_si128(reinterpret_cast<__m128i*>(l), lows);
  Peaks peaks = FoldLanes(h, l, 16, 128, stereo);
  return MeasureFrames<Decode8>(data, blocks * 16 / frameSize, frames, frameSize, stereo, peaks);
}

Peaks Measure16(const uint8_t* data, uint32_t frames, uint32_t frameSize, bool stereo) {
  const uint32_t blocks = frames * frameSize / 16;
  __m128i highs = _mm_setzero_si128();
  __m128i lows = highs;
  for (uint32_t b = 0; b < blocks; ++b) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + size_t(b) * 16));
    highs = _mm_max_epi16(highs, v);
    lows = _mm_min_epi16(lows, v);
  }
  alignas(16) int16_t h[8], l[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(h), highs);
  _mm_store_si128(reinterpret_cast<__m128i*>(l), lows);
  Peaks peaks = FoldLanes(h, l, 8, 0, stereo);
  return MeasureFrames<Decode16>(data, blocks * 16 / frameSize, frames, frameSize, stereo, peaks);
}

// 24-bit samples sit 3 bytes apart, so a block of 24 bytes (8 samples) is read as four
// overlapping 16-byte loads at offsets 0, 3, 6 and 9: lanes 0 and 3 of each hold a sample in
// their low three bytes. Shifting a lane left by 8 gives sample x 256, which converts to float
// exactly (24 significant bits), so magnitudes are compared as floats.
Peaks Measure24(const uint8_t* data, uint32_t length, uint32_t frames, uint32_t frameSize,
                bool stereo) {
  const uint32_t measured = frames * frameSize;
  // The last load of a block reads byte 24 of it, one past the block itself.
  const uint32_t blocks = length > 0 ? std::min(measured / 24, (length - 1) / 24) : 0;
  const __m128 magnitudeMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  __m128 firstHigh = _mm_setzero_ps();
  __m128 secondHigh = _mm_setzero_ps();
  auto magnitudes = [&](__m128 lanes) {
    __m128i scaled = _mm_slli_epi32(_mm_castps_si128(lanes), 8);
    return _mm_and_ps(_mm_cvtepi32_ps(scaled), magnitudeMask);
  };
  for (uint32_t b = 0; b < blocks; ++b) {
    const uint8_t* p = data + size_t(b) * 24;
    __m128 at0 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    __m128 at3 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3)));
    __m128 at6 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 6)));
    __m128 at9 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 9)));
    // Samples at byte offsets 0, 12, 6, 18 and 3, 15, 9, 21: in a stereo frame of 6 bytes the
    // first group is the first channel and the second group the second channel.
    __m128 evenSamples = _mm_shuffle_ps(at0, at6, _MM_SHUFFLE(3, 0, 3, 0));
    __m128 oddSamples = _mm_shuffle_ps(at3, at9, _MM_SHUFFLE(3, 0, 3, 0));
    firstHigh = _mm_max_ps(firstHigh, magnitudes(evenSamples));
    if (stereo) {
      secondHigh = _mm_max_ps(secondHigh, magnitudes(oddSamples));
    } else {
      firstHigh = _mm_max_ps(firstHigh, magnitudes(oddSamples));
    }
  }
  alignas(16) float first[4], second[4];
  _mm_store_ps(first, firstHigh);
  _mm_store_ps(second, secondHigh);
  Peaks peaks;
  for (int i = 0; i < 4; ++i) {
    peaks.first = std::max(peaks.first, int32_t(first[i] / 256.0f));
    peaks.second = std::max(peaks.second, int32_t(second[i] / 256.0f));
  }
  return MeasureFrames<Decode24>(data, blocks * 24 / frameSize, frames, frameSize, stereo, peaks);
}

}  // namespace

Peaks MeasurePeaks(const uint8_t* data, uint32_t length, int32_t bitsPerSample, int32_t channels) {
  if (bitsPerSample != 8 && bitsPerSample != 16 && bitsPerSample != 24) return {};
  const int64_t frameBits = int64_t(bitsPerSample) * channels;
  const uint32_t frameSize =
      frameBits > 0 ? uint32_t(std::min<int64_t>(frameBits / 8, UINT32_MAX)) : 0;
  if (frameSize == 0) return {};
  const uint32_t frames = length / frameSize;
  Peaks peaks;
  if (channels == 1 || channels == 2) {
    const bool stereo = channels == 2;
    switch (bitsPerSample) {
      case 8: peaks = Measure8(data, frames, frameSize, stereo); break;
      case 16: peaks = Measure16(data, frames, frameSize, stereo); break;
      default: peaks = Measure24(data, length, frames, frameSize, stereo); break;
    }
    if (!stereo) peaks.second = peaks.first;
    return peaks;
  }
  // Other channel counts measure only the first sample of each frame.
  switch (bitsPerSample) {
    case 8: peaks = MeasureFrames<Decode8>(data, 0, frames, frameSize, false, {}); break;
    case 16: peaks = MeasureFrames<Decode16>(data, 0, frames, frameSize, false, {}); break;
    default: peaks = MeasureFrames<Decode24>(data, 0, frames, frameSize, false, {}); break;
  }
  peaks.second = peaks.first;
  return peaks;
}

}  // namespace tenvora
