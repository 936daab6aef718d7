// The stream the gate measures for audio the filter cannot take (it takes little-endian PCM of
// 8, 16 or 24 bits in one or two channels): a PCM stand-in of the same frames whose peaks answer
// the same question, so the gate decides on it and the writer writes the original bytes.
//
//   32- and 64-bit float  24-bit PCM, clipped at full scale; NaN and infinities as full scale
//   PCM of 25 to 64 bits  24-bit PCM (the top 24 bits of the container)
//   PCM of fewer bits     PCM of its container (12 bits in 16: 16-bit PCM), the valid bits
//   than its container    being the container's top bits
//   big-endian (RIFX)     little-endian PCM as above
//   A-law, mu-law         16-bit PCM, decoded with the G.711 rules
//   3 channels up         2 channels: the first carries the sample of the largest magnitude
//                         among channels 1, 3, 5, ..., the second among channels 2, 4, 6, ...
//
// Frames map one to one, so a position in frames is the same in both streams.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/wav/wav_file.h"

namespace tenvora::tools {

// Whether the filter cannot take `format` as it stands.
bool NeedsStandIn(const WavFormat& format);
// What the gate measures for `format`: `format` itself where the filter takes it, else its
// stand-in (PCM, a "fmt " chunk of its own).
WavFormat GateFormat(const WavFormat& format);
// The stand-in in words ("24-bit stereo PCM"); empty where there is none.
std::string StandInName(const WavFormat& format);
// The format in words, as the report gives it: "16-bit stereo", "32-bit float mono",
// "A-law, 6 channels".
std::string FormatName(const WavFormat& format);
// The coding in a word for the JSON report: "pcm", "float", "a-law", "mu-law".
const char* EncodingName(const WavFormat& format);

class StandIn {
 public:
  explicit StandIn(const WavFormat& original);

  const WavFormat& Original() const { return original; }
  const WavFormat& Gate() const { return gate; }
  // The stand-in length of `length` bytes of the original (whole frames).
  size_t GateBytes(size_t length) const { return length / original.blockAlign * gate.blockAlign; }
  // Converts the whole frames of `length` original bytes into `out` (GateBytes(length) bytes
  // long); returns the bytes written. `count` adds the NaN and infinite samples met to
  // NonFinite().
  size_t Convert(const uint8_t* in, size_t length, uint8_t* out, bool count);
  // Whether the original has samples that are not finite to count (float): the audio past the
  // gate's opening must then still be read, for NonFinite().
  bool CountsNonFinite() const { return original.encoding == WavEncoding::floatingPoint; }
  // Adds the NaN and infinite samples of the whole frames of `length` original bytes to
  // NonFinite(), as Convert with `count` does, without converting them.
  void CountNonFinite(const uint8_t* in, size_t length);
  uint64_t NonFinite() const { return nonFinite.load(std::memory_order_relaxed); }

 private:
  const WavFormat original;
  const WavFormat gate;
  std::atomic<uint64_t> nonFinite{0};
};

// A-law and mu-law to 16-bit PCM.
int16_t ALawToPcm(uint8_t code);
int16_t MuLawToPcm(uint8_t code);

}  // namespace tenvora::tools
