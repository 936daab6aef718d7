#include "gate/peak_meter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "tests/support/peak_oracle.h"

namespace tenvora {
namespace {

using Bytes = std::vector<uint8_t>;

Peaks Straightforward(const Bytes& data, int32_t bits, int32_t channels) {
  return testing_support::StraightforwardPeaks(data.data(), data.size(), bits, channels);
}

// Measures a heap copy of exactly `data.size()` bytes, so a read past the end is caught by
// AddressSanitizer.
Peaks Measure(const Bytes& data, int32_t bits, int32_t channels) {
  Bytes exact(data);
  return MeasurePeaks(exact.empty() ? nullptr : exact.data(), uint32_t(exact.size()), bits,
                      channels);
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
