// The stand-in the gate measures for formats the filter cannot take, sample by sample.
#include "tools/wav/stand_in.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace tenvora::tools {
namespace {

WavFormat Format(WavEncoding encoding, uint16_t channels, uint16_t bits) {
  WavFormat f;
  f.encoding = encoding;
  f.tag = encoding == WavEncoding::kFloat ? 3 : 1;
  f.channels = channels;
  f.bitsPerSample = bits;
  f.sampleRate = 8000;
  f.blockAlign = uint16_t(channels * bits / 8);
  f.byteRate = f.sampleRate * f.blockAlign;
  return f;
}

int32_t Le24(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
}

TEST(StandInTest, G711CodesDecodeToTheStandardValues) {
  // The codes of silence, and the largest magnitudes: 32256 for A-law, 32124 for mu-law.
  EXPECT_EQ(ALawToPcm(0xD5), 8);
  EXPECT_EQ(ALawToPcm(0x55), -8);
  EXPECT_EQ(ALawToPcm(0xAA), 32256);
  EXPECT_EQ(ALawToPcm(0x2A), -32256);
  EXPECT_EQ(MuLawToPcm(0xFF), 0);
  EXPECT_EQ(MuLawToPcm(0x7F), 0);
  EXPECT_EQ(MuLawToPcm(0x80), 32124);
  EXPECT_EQ(MuLawToPcm(0x00), -32124);
  // Both signs alike, and the magnitude steps down as the (inverted) code goes up.
  for (int code = 0x80; code < 0xFF; ++code) {
    SCOPED_TRACE(code);
    EXPECT_EQ(MuLawToPcm(uint8_t(code)), -MuLawToPcm(uint8_t(code & 0x7F)));
    EXPECT_GT(MuLawToPcm(uint8_t(code)), MuLawToPcm(uint8_t(code + 1)));
    EXPECT_EQ(ALawToPcm(uint8_t(code)), -ALawToPcm(uint8_t(code & 0x7F)));
  }
}

TEST(StandInTest, FloatIsClippedAtFullScaleAndNonNumbersCountAsFullScale) {
  const struct {
    float value;
    int32_t expected;
    bool nonFinite;
  } cases[] = {
      {0.0f, 0, false},
      {0.5f, 4194304, false},
      {-0.5f, -4194304, false},
      {1.0f, 8388607, false},
      {-1.0f, -8388608, false},
      {1.75f, 8388607, false},
      {-3.5f, -8388608, false},
      {std::numeric_limits<float>::quiet_NaN(), 8388607, true},
      {std::numeric_limits<float>::infinity(), 8388607, true},
      {-std::numeric_limits<float>::infinity(), -8388608, true},
  };
  StandIn standIn(Format(WavEncoding::kFloat, 1, 32));
  EXPECT_EQ(standIn.Gate().bitsPerSample, 24);
  uint64_t nonFinite = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    uint8_t in[4], out[3];
    std::memcpy(in, &c.value, 4);
    ASSERT_EQ(standIn.Convert(in, 4, out, true), 3u);
    EXPECT_EQ(Le24(out), c.expected);
    nonFinite += c.nonFinite;
    EXPECT_EQ(standIn.NonFinite(), nonFinite);
  }
}

TEST(StandInTest, ManyChannelsGiveTheLoudestOfTheOddAndOfTheEvenOnes) {
  // Six 16-bit channels, two frames: the loudest sample keeps its sign.
  const int16_t samples[12] = {1, -2, 3, 4, -300, 5, 7, 8, 9, 10, 11, -32768};
  StandIn standIn(Format(WavEncoding::kPcm, 6, 16));
  ASSERT_EQ(standIn.Gate().channels, 2);
  ASSERT_EQ(standIn.Gate().bitsPerSample, 16);
  uint8_t in[24];
  std::memcpy(in, samples, sizeof in);  // little-endian, as WAV
  int16_t out[4];
  ASSERT_EQ(standIn.Convert(in, sizeof in, reinterpret_cast<uint8_t*>(out), false), 8u);
  EXPECT_EQ(out[0], -300);
  EXPECT_EQ(out[1], 5);
  EXPECT_EQ(out[2], 11);
  EXPECT_EQ(out[3], -32768);
  // 32-bit integer keeps its top 24 bits; a part frame is left out.
  StandIn wide(Format(WavEncoding::kPcm, 1, 32));
  const int32_t extremes[2] = {INT32_MIN, INT32_MAX};
  uint8_t out24[6];
  ASSERT_EQ(wide.Convert(reinterpret_cast<const uint8_t*>(extremes), 7, out24, false), 3u);
  EXPECT_EQ(Le24(out24), -8388608);
  ASSERT_EQ(wide.Convert(reinterpret_cast<const uint8_t*>(extremes), 8, out24, false), 6u);
  EXPECT_EQ(Le24(out24 + 3), 8388607);
}

TEST(StandInTest, CountingWithoutConvertingFindsWhatConvertingCounts) {
  // Every kind of float, in either byte order and several channels: the count past the gate's
  // opening, which converts nothing, must be the one converting would give.
  const double values[] = {0.0,
                           -0.0,
                           0.5,
                           -1.75,
                           std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::denorm_min(),
                           std::numeric_limits<double>::max(),
                           -std::numeric_limits<double>::quiet_NaN()};
  const struct {
    uint16_t bits, channels;
    bool bigEndian;
  } formats[] = {{32, 1, false}, {32, 2, false}, {64, 1, false}, {64, 3, false},
                 {32, 2, true},  {64, 2, true},  {32, 6, false}};
  for (const auto& f : formats) {
    SCOPED_TRACE(testing::Message() << f.bits << " bits, " << f.channels << " channels"
                                    << (f.bigEndian ? ", big-endian" : ""));
    WavFormat format = Format(WavEncoding::kFloat, f.channels, f.bits);
    format.bigEndian = f.bigEndian;
    const unsigned width = f.bits / 8u;
    std::vector<uint8_t> in;
    for (size_t i = 0; i < 3 * std::size(values) * f.channels; ++i) {
      const double value = values[(i * 7) % std::size(values)];
      uint8_t bytes[8];
      if (width == 8) {
        std::memcpy(bytes, &value, 8);
      } else {
        const float narrow = float(value);
        std::memcpy(bytes, &narrow, 4);
      }
      if (f.bigEndian) std::reverse(bytes, bytes + width);
      in.insert(in.end(), bytes, bytes + width);
    }
    // A frame cut in half at the end counts in neither.
    in.insert(in.end(), width, 0xFF);
    StandIn converting(format), counting(format);
    std::vector<uint8_t> out(converting.GateBytes(in.size()));
    converting.Convert(in.data(), in.size(), out.data(), true);
    counting.CountNonFinite(in.data(), in.size());
    EXPECT_GT(converting.NonFinite(), 0u);
    EXPECT_EQ(counting.NonFinite(), converting.NonFinite());
    EXPECT_TRUE(counting.CountsNonFinite());
  }
  // Other formats have nothing to count, and say so.
  for (WavEncoding encoding : {WavEncoding::kPcm, WavEncoding::kALaw, WavEncoding::kMuLaw}) {
    StandIn other(Format(encoding, 2, encoding == WavEncoding::kPcm ? 32 : 8));
    const std::vector<uint8_t> ones(64, 0xFF);
    other.CountNonFinite(ones.data(), ones.size());
    EXPECT_FALSE(other.CountsNonFinite());
    EXPECT_EQ(other.NonFinite(), 0u);
  }
}

}  // namespace
}  // namespace tenvora::tools
