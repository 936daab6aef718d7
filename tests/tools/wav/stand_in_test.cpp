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
  f.tag = encoding == WavEncoding::floatingPoint ? 3 : 1;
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
  StandIn standIn(Format(WavEncoding::floatingPoint, 1, 32));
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
  StandIn standIn(Format(WavEncoding::pcm, 6, 16));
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
  StandIn wide(Format(WavEncoding::pcm, 1, 32));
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
    WavFormat format = Format(WavEncoding::floatingPoint, f.channels, f.bits);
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
  for (WavEncoding encoding : {WavEncoding::pcm, WavEncoding::aLaw, WavEncoding::muLaw}) {
    StandIn other(Format(encoding, 2, encoding == WavEncoding::pcm ? 32 : 8));
    const std::vector<uint8_t> ones(64, 0xFF);
    other.CountNonFinite(ones.data(), ones.size());
    EXPECT_FALSE(other.CountsNonFinite());
    EXPECT_EQ(other.NonFinite(), 0u);
  }
}

TEST(StandInTest, TheCommonFormatsConvertAsTheirBigEndianTwinsDo) {
  // Little-endian PCM and float are read by loops of their own; their byte-swapped twins (RIFX)
  // by the one that reads any format: both must give the same stand-in and count the same
  // samples that are not numbers, on any bytes, in any count of channels.
  const struct {
    WavEncoding encoding;
    uint16_t bits;
  } formats[] = {{WavEncoding::pcm, 16},
                 {WavEncoding::pcm, 24},
                 {WavEncoding::pcm, 32},
                 {WavEncoding::floatingPoint, 32}};
  uint32_t state = 12345;
  for (const auto& f : formats) {
    for (uint16_t channels : {1, 2, 3, 6}) {
      SCOPED_TRACE(testing::Message() << f.bits << " bits, " << channels << " channels");
      const WavFormat little = Format(f.encoding, channels, f.bits);
      WavFormat big = little;
      big.bigEndian = true;
      const unsigned width = f.bits / 8u;
      std::vector<uint8_t> in(size_t(997) * little.blockAlign), swapped(in.size());
      for (uint8_t& byte : in) {
        state = state * 1103515245u + 12345u;
        byte = uint8_t(state >> 16);
      }
      for (size_t at = 0; at < in.size(); at += width)
        std::reverse_copy(in.begin() + long(at), in.begin() + long(at + width),
                          swapped.begin() + long(at));
      StandIn fast(little), general(big);
      std::vector<uint8_t> a(fast.GateBytes(in.size())), b(a.size());
      ASSERT_EQ(fast.Convert(in.data(), in.size(), a.data(), true), a.size());
      ASSERT_EQ(general.Convert(swapped.data(), swapped.size(), b.data(), true), b.size());
      EXPECT_TRUE(a == b);
      EXPECT_EQ(fast.NonFinite(), general.NonFinite());
    }
  }
  // A-law and mu-law: every code, in three channels, as the code's own value.
  for (WavEncoding encoding : {WavEncoding::aLaw, WavEncoding::muLaw}) {
    StandIn standIn(Format(encoding, 3, 8));
    std::vector<uint8_t> in(256 * 3);
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i / 3 + (i % 3 == 1 ? 0 : 0x80));
    std::vector<uint8_t> out(standIn.GateBytes(in.size()));
    ASSERT_EQ(standIn.Convert(in.data(), in.size(), out.data(), false), out.size());
    auto decode = encoding == WavEncoding::aLaw ? ALawToPcm : MuLawToPcm;
    for (size_t frame = 0; frame < 256; ++frame) {
      const int16_t odd[2] = {decode(in[frame * 3]), decode(in[frame * 3 + 2])};
      const int16_t loudest = std::abs(odd[1]) > std::abs(odd[0]) ? odd[1] : odd[0];
      EXPECT_EQ(int16_t(out[frame * 4] | out[frame * 4 + 1] << 8), loudest) << frame;
      EXPECT_EQ(int16_t(out[frame * 4 + 2] | out[frame * 4 + 3] << 8), decode(in[frame * 3 + 1]))
          << frame;
    }
  }
}

}  // namespace
}  // namespace tenvora::tools
