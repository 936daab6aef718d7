// Interleaved PCM test signals built from segments: silence, noise of a given peak, a tone of a
// given amplitude, a one-buffer click, on either or both channels.
//
//   PcmSignal signal(16, 2, 8000);
//   signal.Noise(2.0, 30).Tone(1.0, 10000);   // 2 s of noise peaking at 30, then a tone
//   const std::vector<uint8_t>& bytes = signal.Bytes();
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tenvora::testing_support {

class PcmSignal {
 public:
  enum Channels { both = 3, firstOnly = 1, secondOnly = 2 };

  PcmSignal(int32_t bits, int32_t channels, uint32_t rate)
      : bits(bits), channels(channels), rate(rate) {}

  PcmSignal& Silence(double seconds) {
    return Fill(Frames(seconds), [](uint64_t) { return 0; });
  }
  // Uniform noise in [-peak, peak] (deterministic), on `which` channels; silence on the others.
  PcmSignal& Noise(double seconds, int32_t peak, Channels which = both) {
    return Fill(
        Frames(seconds),
        [&](uint64_t) {
          seed = seed * 6364136223846793005ull + 1442695040888963407ull;
          return int32_t((seed >> 33) % uint64_t(2 * peak + 1)) - peak;
        },
        which);
  }
  // A 440 Hz sine of the given amplitude.
  PcmSignal& Tone(double seconds, int32_t amplitude, Channels which = both) {
    const uint64_t start = FrameCount();
    return Fill(
        Frames(seconds),
        [&](uint64_t frame) {
          const double phase = 2 * 3.14159265358979323846 * 440.0 * double(frame - start) / rate;
          return int32_t(std::lround(amplitude * std::sin(phase)));
        },
        which);
  }
  // A 440 Hz sine whose amplitude moves from `from` to `to` evenly in dB.
  PcmSignal& Fade(double seconds, double from, double to, Channels which = both) {
    const uint64_t start = FrameCount(), length = std::max<uint64_t>(1, Frames(seconds));
    return Fill(
        length,
        [&](uint64_t frame) {
          const double t = double(frame - start) / double(length);
          const double amplitude = from * std::pow(to / from, t);
          const double phase = 2 * 3.14159265358979323846 * 440.0 * double(frame - start) / rate;
          return int32_t(std::lround(amplitude * std::sin(phase)));
        },
        which);
  }
  // `frames` frames of the constant `value` (a click when short).
  PcmSignal& Constant(uint64_t frames, int32_t value, Channels which = both) {
    return Fill(
        frames, [&](uint64_t) { return value; }, which);
  }

  const std::vector<uint8_t>& Bytes() const { return bytes; }
  uint32_t FrameBytes() const { return uint32_t(bits / 8 * channels); }
  uint64_t FrameCount() const { return bytes.size() / FrameBytes(); }
  uint64_t Frames(double seconds) const { return uint64_t(std::llround(seconds * rate)); }

 private:
  template <typename Sample>
  PcmSignal& Fill(uint64_t frames, Sample sample, Channels which = both) {
    const uint64_t first = FrameCount();
    for (uint64_t f = first; f < first + frames; ++f) {
      const int32_t value = sample(f);
      for (int32_t c = 0; c < channels; ++c) Put((which >> std::min(c, 1)) & 1 ? value : 0);
    }
    return *this;
  }
  void Put(int32_t v) {
    const int32_t limit = 1 << (bits - 1);
    v = std::clamp(v, -limit, limit - 1);
    if (bits == 8) {
      bytes.push_back(uint8_t(v + 128));
      return;
    }
    bytes.push_back(uint8_t(v));
    bytes.push_back(uint8_t(v >> 8));
    if (bits == 24) bytes.push_back(uint8_t(v >> 16));
  }

  const int32_t bits, channels;
  const uint32_t rate;
  uint64_t seed = 0x853c49e6748fea9bull;
  std::vector<uint8_t> bytes;
};

}  // namespace tenvora::testing_support
