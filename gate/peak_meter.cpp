#include "gate/peak_meter.h"

#include <immintrin.h>

#include <algorithm>
// The C library's answer, where its header builds (it declares C's _Bool, which clang's C++
// does not take).
#if defined(__GLIBC__) && !defined(__clang__)
#define TENVORA_LOADER_CPU_FEATURES
#include <sys/platform/x86.h>
#endif

#include "gate/peak_meter_kernels.h"

// The wide paths keep a running maximum and minimum, or a running maximum of magnitudes, per
// lane and fold them into per-channel peaks at the end; the scalar loop measures the frames
// the wide blocks leave over. Every path gives exactly the per-sample definition: the largest
// |sample| per channel. Blocks start at multiples of their width from the first frame, and
// the widths (16, 24, 32 bytes) are multiples of the frame sizes of one and two channels, so
// in every block lane i belongs to channel i % 2 when stereo.
//
// Two variants: SSE2, which every target has, and AVX2 (compiled for it with a target
// attribute, chosen at run time). The AVX2 kernels hold only a few vectors, so they need no
// stack slots of 32 bytes, and fold to 16-byte vectors before anything is stored.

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

// Folds per-lane magnitudes into channel peaks, as FoldLanes does.
template <typename Lane>
Peaks FoldMagnitudes(const Lane* magnitudes, int laneCount, bool stereo) {
  Peaks peaks;
  for (int i = 0; i < laneCount; ++i) {
    int32_t& peak = (stereo && (i & 1)) ? peaks.second : peaks.first;
    peak = std::max(peak, int32_t(magnitudes[i]));
  }
  return peaks;
}

// One kernel per bit depth: the peaks of `frames` whole frames of one or two channels, of a
// buffer of `length` readable bytes.
using Kernel = Peaks (*)(const uint8_t* data, uint32_t length, uint32_t frames, uint32_t frameSize,
                         bool stereo);
struct KernelSet {
  Kernel measure8, measure16, measure24;
};

// SSE2 ------------------------------------------------------------------------------------

Peaks Measure8Sse2(const uint8_t* data, uint32_t, uint32_t frames, uint32_t frameSize,
                   bool stereo) {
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

Peaks Measure16Sse2(const uint8_t* data, uint32_t, uint32_t frames, uint32_t frameSize,
                    bool stereo) {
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
Peaks Measure24Sse2(const uint8_t* data, uint32_t length, uint32_t frames, uint32_t frameSize,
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

constexpr KernelSet sse2Kernels = {Measure8Sse2, Measure16Sse2, Measure24Sse2};

// AVX2 ------------------------------------------------------------------------------------

#define TENVORA_AVX2 __attribute__((target("avx2")))

TENVORA_AVX2 __m256i Load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// 8-bit: the largest magnitude per lane. A byte XOR 0x80 is the signed sample; the magnitude
// of -128 is 0x80, which compares right as an unsigned byte.
TENVORA_AVX2 __m256i Magnitudes8(const uint8_t* p) {
  return _mm256_abs_epi8(_mm256_xor_si256(Load32(p), _mm256_set1_epi8(char(0x80))));
}

TENVORA_AVX2 Peaks Measure8Avx2(const uint8_t* data, uint32_t, uint32_t frames, uint32_t frameSize,
                                bool stereo) {
  const size_t measured = size_t(frames) * frameSize;
  const size_t wide = measured / 32 * 32;
  __m256i high0 = _mm256_setzero_si256();
  __m256i high1 = high0, high2 = high0, high3 = high0;
  size_t at = 0;
  for (; at + 128 <= wide; at += 128) {
    high0 = _mm256_max_epu8(high0, Magnitudes8(data + at));
    high1 = _mm256_max_epu8(high1, Magnitudes8(data + at + 32));
    high2 = _mm256_max_epu8(high2, Magnitudes8(data + at + 64));
    high3 = _mm256_max_epu8(high3, Magnitudes8(data + at + 96));
  }
  for (; at < wide; at += 32) high0 = _mm256_max_epu8(high0, Magnitudes8(data + at));
  const __m256i high =
      _mm256_max_epu8(_mm256_max_epu8(high0, high1), _mm256_max_epu8(high2, high3));
  // Lanes i and i + 16 belong to the same channel.
  alignas(16) uint8_t h[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(h),
                  _mm_max_epu8(_mm256_castsi256_si128(high), _mm256_extracti128_si256(high, 1)));
  const Peaks peaks = FoldMagnitudes(h, 16, stereo);
  return MeasureFrames<Decode8>(data, uint32_t(wide / frameSize), frames, frameSize, stereo, peaks);
}

// 16-bit: the largest magnitude per lane. The magnitude of -32768 is 0x8000, which compares
// right as an unsigned 16-bit value.
TENVORA_AVX2 Peaks Measure16Avx2(const uint8_t* data, uint32_t, uint32_t frames, uint32_t frameSize,
                                 bool stereo) {
  const size_t measured = size_t(frames) * frameSize;
  const size_t wide = measured / 32 * 32;
  __m256i high0 = _mm256_setzero_si256();
  __m256i high1 = high0, high2 = high0, high3 = high0;
  size_t at = 0;
  for (; at + 128 <= wide; at += 128) {
    high0 = _mm256_max_epu16(high0, _mm256_abs_epi16(Load32(data + at)));
    high1 = _mm256_max_epu16(high1, _mm256_abs_epi16(Load32(data + at + 32)));
    high2 = _mm256_max_epu16(high2, _mm256_abs_epi16(Load32(data + at + 64)));
    high3 = _mm256_max_epu16(high3, _mm256_abs_epi16(Load32(data + at + 96)));
  }
  for (; at < wide; at += 32) {
    high0 = _mm256_max_epu16(high0, _mm256_abs_epi16(Load32(data + at)));
  }
  const __m256i high =
      _mm256_max_epu16(_mm256_max_epu16(high0, high1), _mm256_max_epu16(high2, high3));
  // Lanes i and i + 8 belong to the same channel.
  alignas(16) uint16_t h[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(h),
                  _mm_max_epu16(_mm256_castsi256_si128(high), _mm256_extracti128_si256(high, 1)));
  const Peaks peaks = FoldMagnitudes(h, 8, stereo);
  return MeasureFrames<Decode16>(data, uint32_t(wide / frameSize), frames, frameSize, stereo,
                                 peaks);
}

// 24-bit: a block of 24 bytes holds 8 samples. Each block is read in one 32-byte load whose
// halves hold 12 bytes of it each; a byte shuffle within the halves moves each sample's three
// bytes to the top of a 32-bit lane, so that lane i holds sample i of the block x 256. Its
// magnitude (0x80000000 for -8388608) compares right as an unsigned 32-bit value.
//
// A block after the first is loaded from 4 bytes before it: bytes 4-15 of the low half and
// 0-11 of the high half are the block, and the load reads 4 bytes past it. The first block is
// loaded from its start, and its dwords 3-5 moved into the high half; it reads 8 bytes past.
TENVORA_AVX2 __m256i FirstMagnitudes24(const uint8_t* p) {
  const __m256i halves = _mm256_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0);
  const __m256i spread = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
  return _mm256_abs_epi32(
      _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(Load32(p), halves), spread));
}

TENVORA_AVX2 __m256i Magnitudes24(const uint8_t* p) {
  const __m256i spread =
      _mm256_setr_epi8(-1, 4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15,  //
                       -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
  return _mm256_abs_epi32(_mm256_shuffle_epi8(Load32(p - 4), spread));
}

TENVORA_AVX2 Peaks Measure24Avx2(const uint8_t* data, uint32_t length, uint32_t frames,
                                 uint32_t frameSize, bool stereo) {
  const size_t measured = size_t(frames) * frameSize;
  // The first block needs 32 readable bytes, every later one 4 past its end.
  const size_t blocks = length >= 32 ? std::min(measured / 24, (size_t(length) - 4) / 24) : 0;
  __m256i high0 = _mm256_setzero_si256();
  __m256i high1 = high0, high2 = high0, high3 = high0;
  if (blocks > 0) high0 = FirstMagnitudes24(data);
  size_t b = 1;
  for (; b + 4 <= blocks; b += 4) {
    const uint8_t* p = data + b * 24;
    high0 = _mm256_max_epu32(high0, Magnitudes24(p));
    high1 = _mm256_max_epu32(high1, Magnitudes24(p + 24));
    high2 = _mm256_max_epu32(high2, Magnitudes24(p + 48));
    high3 = _mm256_max_epu32(high3, Magnitudes24(p + 72));
  }
  for (; b < blocks; ++b) high0 = _mm256_max_epu32(high0, Magnitudes24(data + b * 24));
  const __m256i high =
      _mm256_max_epu32(_mm256_max_epu32(high0, high1), _mm256_max_epu32(high2, high3));
  // Lanes i and i + 4 belong to the same channel.
  alignas(16) uint32_t h[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(h),
                  _mm_max_epu32(_mm256_castsi256_si128(high), _mm256_extracti128_si256(high, 1)));
  for (uint32_t& magnitude : h) magnitude >>= 8;
  const Peaks peaks = FoldMagnitudes(h, 4, stereo);
  return MeasureFrames<Decode24>(data, uint32_t(blocks * 24 / frameSize), frames, frameSize, stereo,
                                 peaks);
}

#undef TENVORA_AVX2

constexpr KernelSet avx2Kernels = {Measure8Avx2, Measure16Avx2, Measure24Avx2};

bool ProcessorRunsAvx2() {
  // The processor's features are read once; the check includes the operating system's
  // support for the wide registers.
  static const bool runs = [] {
#if defined(TENVORA_LOADER_CPU_FEATURES)
    // As the C library's loader found them: asking the processor again (libgcc's check, at
    // every program's start) takes microseconds a question in a virtual machine.
    return CPU_FEATURE_ACTIVE(AVX2);
#else
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#endif
  }();
  return runs;
}

Peaks Measure(const KernelSet& kernels, const uint8_t* data, uint32_t length, int32_t bitsPerSample,
              int32_t channels) {
  if (bitsPerSample != 8 && bitsPerSample != 16 && bitsPerSample != 24) return {};
  const int64_t frameBits = int64_t(bitsPerSample) * channels;
  const uint32_t frameSize =
      frameBits > 0 ? uint32_t(std::min<int64_t>(frameBits / 8, UINT32_MAX)) : 0;
  if (frameSize == 0) return {};
  const uint32_t frames = length / frameSize;
  Peaks peaks;
  if (channels == 1 || channels == 2) {
    const bool stereo = channels == 2;
    const Kernel kernel = bitsPerSample == 8    ? kernels.measure8
                          : bitsPerSample == 16 ? kernels.measure16
                                                : kernels.measure24;
    peaks = kernel(data, length, frames, frameSize, stereo);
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

}  // namespace

bool PeakKernelsAvailable(PeakKernels kernels) {
  return kernels == PeakKernels::sse2 || ProcessorRunsAvx2();
}

Peaks MeasurePeaksWith(PeakKernels kernels, const uint8_t* data, uint32_t length,
                       int32_t bitsPerSample, int32_t channels) {
  return Measure(kernels == PeakKernels::avx2 ? avx2Kernels : sse2Kernels, data, length,
                 bitsPerSample, channels);
}

Peaks MeasurePeaks(const uint8_t* data, uint32_t length, int32_t bitsPerSample, int32_t channels) {
  return Measure(ProcessorRunsAvx2() ? avx2Kernels : sse2Kernels, data, length, bitsPerSample,
                 channels);
}

}  // namespace tenvora
