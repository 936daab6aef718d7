// What the tests over recorded prompts share: a prompt read as 16-bit mono samples, and what a
// room or a recorder adds under it (deterministic noise, pink noise, hum), in sample units.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tenvora::testing_support {

// The samples of a 16-bit mono WAV file at `rate`; empty when it is not one.
inline std::vector<int16_t> ReadMono16(const std::string& path, uint32_t rate) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
  const auto get32 = [&](size_t at) {
    return uint32_t(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                    uint32_t(bytes[at + 3]) << 24);
  };
  bool mono16 = false;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = get32(at + 4);
    if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && size >= 16) {
      mono16 = bytes[at + 10] == 1 && get32(at + 12) == rate && bytes[at + 22] == 16;
    }
    if (std::memcmp(&bytes[at], "data", 4) == 0 && mono16) {
      std::vector<int16_t> samples(std::min<size_t>(size, bytes.size() - at - 8) / 2);
      for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = int16_t(bytes[at + 8 + 2 * i] | bytes[at + 9 + 2 * i] << 8);
      }
      return samples;
    }
    at += 8 + size_t(size) + size % 2;
  }
  return {};
}

// A deterministic source of uniform and Gaussian numbers.
struct Random {
  uint64_t state;
  double Uniform() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (double(state >> 11) + 0.5) / 9007199254740992.0;
  }
  double Gaussian() {
    return std::sqrt(-2 * std::log(Uniform())) * std::cos(6.283185307179586 * Uniform());
  }
};

// A level in dBFS as a 16-bit sample amplitude.
inline double Amplitude(double dbfs) { return 32768 * std::pow(10.0, dbfs / 20); }

// `total` samples of pink noise (Paul Kellet's filter of white noise), scaled so that the first
// `lead` samples peak at `peakDb`.
inline std::vector<double> PinkNoise(Random& random, size_t total, size_t lead, double peakDb) {
  std::vector<double> pink(total, 0.0);
  double b0 = 0, b1 = 0, b2 = 0, peak = 1e-9;
  for (size_t i = 0; i < total; ++i) {
    const double white = random.Gaussian();
    b0 = 0.99765 * b0 + white * 0.0990460;
    b1 = 0.96300 * b1 + white * 0.2965164;
    b2 = 0.57000 * b2 + white * 1.0526913;
    pink[i] = b0 + b1 + b2 + white * 0.1848;
    if (i < lead) peak = std::max(peak, std::abs(pink[i]));
  }
  for (double& p : pink) p *= Amplitude(peakDb) / peak;
  return pink;
}

// A 50 Hz mains hum with its third harmonic at time `t`, peaking near 1.
inline double Hum(double t) {
  return 0.8 * std::sin(6.283185307179586 * 50 * t) +
         0.2 * std::sin(6.283185307179586 * 150 * t + 0.7);
}

}  // namespace tenvora::testing_support
