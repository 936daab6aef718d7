#include "gate/peak_meter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "gate/peak_meter_kernels.h"
#include "tests/support/peak_oracle.h"

namespace tenvora {
namespace {

using Bytes = std::vector<uint8_t>;

Peaks Straightforward(const Bytes& data, int32_t bits, int32_t channels) {
  return testing_support::StraightforwardPeaks(data.data(), data.size(), bits, channels);
}

struct Variant {
  PeakKernels kernels;
  const char* name;
};
constexpr Variant kVariants[] = {{PeakKernels::sse2, "SSE2"}, {PeakKernels::avx2, "AVX2"}};

// Measures `data` placed `offset` bytes into a heap block that ends with it, so that a read
// past the end (and, at offset 0, before the start) is caught by AddressSanitizer. Measured
// with MeasurePeaks and with every instruction-set variant this processor runs: all agree.
Peaks Measure(const Bytes& data, int32_t bits, int32_t channels, size_t offset = 0) {
  Bytes block(offset + data.size());
  std::copy(data.begin(), data.end(), block.begin() + std::ptrdiff_t(offset));
  const uint8_t* start = block.empty() ? nullptr : block.data() + offset;
  const uint32_t length = uint32_t(data.size());
  const Peaks peaks = MeasurePeaks(start, length, bits, channels);
  for (const Variant& variant : kVariants) {
    if (!PeakKernelsAvailable(variant.kernels)) continue;
    const Peaks other = MeasurePeaksWith(variant.kernels, start, length, bits, channels);
    EXPECT_EQ(other.first, peaks.first) << variant.name;
    EXPECT_EQ(other.second, peaks.second) << variant.name;
  }
  return peaks;
}

struct Case {
  const char* name;
  int32_t bits;
  int32_t channels;
  Bytes data;
  int32_t first;
  int32_t second;
};

TEST(PeakMeter, MeasuresTheDocumentedCases) {
  const Case cases[] = {
      {"empty buffer", 16, 2, {}, 0, 0},
      {"shorter than a frame", 16, 2, {0xFF, 0x7F, 0x00}, 0, 0},
      {"8-bit silence", 8, 1, {128, 128, 128}, 0, 0},
      {"8-bit byte 0 is the largest peak", 8, 1, {128, 0, 128}, 128, 128},
      {"8-bit byte 255", 8, 1, {255}, 127, 127},
      {"8-bit stereo", 8, 2, {128 + 5, 128 - 9, 128 - 3, 128 + 2}, 5, 9},
      {"8-bit silence over several vectors", 8, 2, Bytes(301, 0x80), 0, 0},
      {"16-bit most negative", 16, 1, {0x00, 0x80}, 32768, 32768},
      {"16-bit stereo 100 and -900", 16, 2, {100, 0, 0x7C, 0xFC}, 100, 900},
      {"16-bit mono 5 -7 3", 16, 1, {5, 0, 0xF9, 0xFF, 3, 0}, 7, 7},
      // 16-bit stereo, 10 bytes: the trailing partial frame (a loud left sample) is ignored.
      {"16-bit partial frame", 16, 2, {1, 0, 2, 0, 3, 0, 4, 0, 0x00, 0x80}, 3, 4},
      {"24-bit most negative", 24, 1, {0x00, 0x00, 0x80}, 8388608, 8388608},
      {"24-bit minus one", 24, 1, {0xFF, 0xFF, 0xFF}, 1, 1},
      {"24-bit most positive", 24, 1, {0xFF, 0xFF, 0x7F}, 8388607, 8388607},
      {"24-bit stereo", 24, 2, {0x10, 0, 0, 0xF0, 0xFF, 0xFF}, 16, 16},
      {"32 bits reads nothing", 32, 2, {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0x80}, 0, 0},
      {"three channels measure the first only", 16, 3, {1, 0, 0xFF, 0x7F, 0xFF, 0x7F}, 1, 1},
      {"zero channels: no frame", 16, 0, {0xFF, 0x7F}, 0, 0},
      {"negative channels: no frame", 16, -2, {0xFF, 0x7F}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peaks peaks = Measure(c.data, c.bits, c.channels);
    EXPECT_EQ(peaks.first, c.first);
    EXPECT_EQ(peaks.second, c.second);
  }
}

TEST(PeakMeter, UnsupportedBitsReadNoByte) {
  EXPECT_EQ(MeasurePeaks(nullptr, 4096, 32, 2).first, 0);
  EXPECT_EQ(MeasurePeaks(nullptr, 4096, 12, 1).second, 0);
  EXPECT_EQ(MeasurePeaks(nullptr, 4096, 16, 0).first, 0);
}

// Every format at every length around the wide blocks and their tails, with random data and
// a loud sample placed at each position in turn.
TEST(PeakMeter, AgreesWithThePerSampleDefinition) {
  std::mt19937 random(20261222);
  const int32_t bitDepths[] = {8, 16, 24};
  const int32_t channelCounts[] = {1, 2, 3, 4};
  for (int32_t bits : bitDepths) {
    for (int32_t channels : channelCounts) {
      for (size_t length = 0; length <= 160; ++length) {
        SCOPED_TRACE(testing::Message()
                     << bits << " bits, " << channels << " channels, " << length << " bytes");
        Bytes data(length);
        // Quiet random audio: small values around zero.
        for (auto& b : data) b = uint8_t(random() % 7);
        if (bits == 8) {
          for (auto& b : data) b = uint8_t(125 + random() % 7);
        }
        Peaks peaks = Measure(data, bits, channels);
        Peaks expected = Straightforward(data, bits, channels);
        ASSERT_EQ(peaks.first, expected.first);
        ASSERT_EQ(peaks.second, expected.second);
        for (size_t at = 0; at < length; ++at) {
          Bytes loud(data);
          loud[at] = uint8_t(random());
          Peaks got = Measure(loud, bits, channels);
          Peaks want = Straightforward(loud, bits, channels);
          ASSERT_EQ(got.first, want.first) << "loud byte at " << at;
          ASSERT_EQ(got.second, want.second) << "loud byte at " << at;
        }
      }
    }
  }
}

// The most negative and the most positive sample of each format, alone in quiet audio, at every
// sample position of buffers whose lengths lie around the vector widths and loop strides (16, 24,
// 32, 96, 128 bytes and the reads past a 24-bit block), with starts at every offset of a vector.
TEST(PeakMeter, ExtremeSamplesAtTheKernelBoundaries) {
  struct Extreme {
    int32_t bits;
    Bytes loudest;  // one sample
    int32_t magnitude;
  };
  const Extreme extremes[] = {
      {8, {0x00}, 128},
      {8, {0xFF}, 127},
      {16, {0x00, 0x80}, 32768},
      {16, {0xFF, 0x7F}, 32767},
      {24, {0x00, 0x00, 0x80}, 8388608},
      {24, {0xFF, 0xFF, 0x7F}, 8388607},
  };
  constexpr size_t lengths[] = {15,  16,  17,  23,  24,  25,  27,  28,  31,  32,  33,  47,
                                48,  52,  63,  64,  65,  95,  96,  97,  119, 120, 121, 123,
                                124, 125, 127, 128, 129, 143, 144, 145, 159, 160, 161, 191,
                                192, 193, 217, 220, 221, 255, 256, 257, 291};
  constexpr size_t offsets[] = {0, 1, 2, 3, 4, 5, 7, 8, 12, 15, 17, 31};
  std::mt19937 random(16);
  for (const Extreme& extreme : extremes) {
    const size_t sampleSize = extreme.loudest.size();
    for (int32_t channels : {1, 2}) {
      const size_t frameSize = sampleSize * size_t(channels);
      for (size_t length : lengths) {
        Bytes quiet(length);
        for (auto& b : quiet) b = uint8_t(random() % 3);
        if (extreme.bits == 8) {
          for (auto& b : quiet) b = uint8_t(127 + random() % 3);
        }
        for (size_t at = 0; at + sampleSize <= length; at += sampleSize) {
          Bytes data(quiet);
          std::copy(extreme.loudest.begin(), extreme.loudest.end(), data.begin() + at);
          const Peaks want = Straightforward(data, extreme.bits, channels);
          // The loud sample counts unless it lies in the partial frame at the end.
          const bool counted = at / frameSize < length / frameSize;
          const bool second = channels == 2 && (at / sampleSize) % 2 == 1;
          for (size_t offset : offsets) {
            SCOPED_TRACE(testing::Message()
                         << extreme.bits << " bits, " << channels << " channels, " << length
                         << " bytes, loud at " << at << ", start offset " << offset);
            const Peaks got = Measure(data, extreme.bits, channels, offset);
            ASSERT_EQ(got.first, want.first);
            ASSERT_EQ(got.second, want.second);
            if (counted) {
              ASSERT_EQ(second ? got.second : got.first, extreme.magnitude);
            }
          }
        }
      }
    }
  }
}

TEST(PeakMeter, FullScaleNoiseOnLongBuffers) {
  std::mt19937 random(7);
  for (int32_t bits : {8, 16, 24}) {
    for (int32_t channels : {1, 2}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, " << channels << " channels");
      Bytes data(65536 + 17);
      for (auto& b : data) b = uint8_t(random());
      Peaks peaks = Measure(data, bits, channels);
      Peaks expected = Straightforward(data, bits, channels);
      EXPECT_EQ(peaks.first, expected.first);
      EXPECT_EQ(peaks.second, expected.second);
    }
  }
}

}  // namespace
}  // namespace tenvora
