// A canonical 44-byte-header PCM WAV file, for tests that hand a file to the platform's file
// source and WAVE parser.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tenvora::testing_support {

inline void PutLittleEndian(std::vector<uint8_t>* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(uint8_t(value >> (8 * i)));
}

// Writes `data` as 16-bit PCM of `channels` channels at `rate` frames a second.
inline bool WriteWav(const std::string& path, const std::vector<uint8_t>& data, uint32_t rate,
                     uint16_t channels = 2) {
  std::vector<uint8_t> file = {'R', 'I', 'F', 'F'};
  PutLittleEndian(&file, uint32_t(36 + data.size()), 4);
  for (char c : std::string("WAVEfmt ")) file.push_back(uint8_t(c));
  PutLittleEndian(&file, 16, 4);
  PutLittleEndian(&file, 1, 2);  // WAVE_FORMAT_PCM
  PutLittleEndian(&file, channels, 2);
  PutLittleEndian(&file, rate, 4);
  PutLittleEndian(&file, rate * 2u * channels, 4);
  PutLittleEndian(&file, 2u * channels, 2);
  PutLittleEndian(&file, 16, 2);
  for (char c : std::string("data")) file.push_back(uint8_t(c));
  PutLittleEndian(&file, uint32_t(data.size()), 4);
  file.insert(file.end(), data.begin(), data.end());
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  return std::fclose(out) == 0 && written;
}

}  // namespace tenvora::testing_support
