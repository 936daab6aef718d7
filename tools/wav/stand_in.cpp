#include "tools/wav/stand_in.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tools/wav/riff_bytes.h"

namespace tenvora::tools {

namespace {

constexpr int32_t full24 = 1 << 23;

// `bytes` (1 to 8) in the file's order as the top of a 64-bit integer, sign and all.
int64_t Top64(const uint8_t* p, unsigned bytes, bool bigEndian) {
  uint64_t v = 0;
  for (unsigned i = 0; i < bytes; ++i)
    v |= uint64_t(p[bigEndian ? i : bytes - 1 - i]) << (56 - 8 * i);
  return int64_t(v);
}

int32_t FromFloat(double value, uint64_t* nonFinite) {
  if (!std::isfinite(value)) {
    ++*nonFinite;
    return value < 0 ? -full24 : full24 - 1;
  }
  const double scaled = std::round(value * full24);
  if (scaled >= full24 - 1) return full24 - 1;
  if (scaled <= -full24) return -full24;
  return int32_t(scaled);
}

// One sample of the original in the stand-in's units (signed; 8-bit PCM centred on 0). PCM
// keeps the top of its container: the valid bits of a wider container are its top bits.
int32_t Sample(const WavFormat& format, const uint8_t* p, uint64_t* nonFinite) {
  const unsigned bytes = format.SampleBytes();
  switch (format.encoding) {
    case WavEncoding::aLaw: return ALawToPcm(*p);
    case WavEncoding::muLaw: return MuLawToPcm(*p);
    case WavEncoding::floatingPoint: {
      const uint64_t bits = uint64_t(Top64(p, bytes, format.bigEndian));
      if (bytes == 8) {
        double value;
        std::memcpy(&value, &bits, 8);
        return FromFloat(value, nonFinite);
      }
      const uint32_t narrow = uint32_t(bits >> 32);
      float value;
      std::memcpy(&value, &narrow, 4);
      return FromFloat(double(value), nonFinite);
    }
    case WavEncoding::pcm: break;
  }
  if (bytes == 1) return int32_t(*p) - 128;
  const int64_t top = Top64(p, bytes, format.bigEndian);
  return int32_t(top >> (bytes == 2 ? 48 : 40));
}

void Put(const WavFormat& gate, int32_t value, uint8_t* p) {
  switch (gate.bitsPerSample) {
    case 8: *p = uint8_t(value + 128); break;
    case 16: PutLe16(p, uint32_t(value)); break;
    default: PutLe24(p, uint32_t(value)); break;
  }
}

// The words every `stride` bytes from `in` on, `count` of them, that have all of `mask` set.
template <size_t stride>
uint64_t CountMasked(const uint8_t* in, size_t count, uint32_t mask) {
  uint64_t found = 0;
  for (size_t i = 0; i < count; ++i) {
    uint32_t word;
    std::memcpy(&word, in + i * stride, 4);
    found += (word & mask) == mask;
  }
  return found;
}

// Converts `frames` whole frames of `original` at `in` into `gate`'s at `out`, each sample read
// by `read`.
template <typename Read>
void ConvertFrames(const WavFormat& original, const WavFormat& gate, const uint8_t* in,
                   size_t frames, uint8_t* out, Read read) {
  const unsigned width = original.SampleBytes();
  const unsigned gateWidth = gate.bitsPerSample / 8u;
  for (size_t f = 0; f < frames; ++f) {
    const uint8_t* frame = in + f * original.blockAlign;
    uint8_t* to = out + f * gate.blockAlign;
    if (original.channels <= 2) {
      for (unsigned c = 0; c < original.channels; ++c)
        Put(gate, read(frame + c * width), to + c * gateWidth);
      continue;
    }
    // The sample of the largest magnitude, sign and all, so the peak is the same.
    int32_t loudest[2] = {0, 0};
    for (unsigned c = 0; c < original.channels; ++c) {
      const int32_t value = read(frame + c * width);
      if (std::abs(int64_t(value)) > std::abs(int64_t(loudest[c % 2]))) loudest[c % 2] = value;
    }
    Put(gate, loudest[0], to);
    Put(gate, loudest[1], to + gateWidth);
  }
}

}  // namespace

bool NeedsStandIn(const WavFormat& format) {
  return format.encoding != WavEncoding::pcm || format.bitsPerSample % 8 != 0 ||
         format.bitsPerSample > 24 || format.bigEndian || format.channels > 2;
}

WavFormat GateFormat(const WavFormat& format) {
  if (!NeedsStandIn(format)) return format;
  WavFormat gate;
  gate.tag = 1;
  gate.channels = format.channels > 2 ? 2 : format.channels;
  gate.sampleRate = format.sampleRate;
  const unsigned bytes = format.SampleBytes();
  gate.bitsPerSample = format.encoding == WavEncoding::floatingPoint || bytes >= 3 ? 24
                       : format.encoding != WavEncoding::pcm || bytes == 2         ? 16
                                                                                   : 8;
  gate.blockAlign = uint16_t(gate.channels * gate.bitsPerSample / 8);
  gate.byteRate = gate.sampleRate * gate.blockAlign;
  gate.fmt.assign(18, 0);
  PutLe16(&gate.fmt[0], gate.tag);
  PutLe16(&gate.fmt[2], gate.channels);
  PutLe32(&gate.fmt[4], gate.sampleRate);
  PutLe32(&gate.fmt[8], gate.byteRate);
  PutLe16(&gate.fmt[12], gate.blockAlign);
  PutLe16(&gate.fmt[14], gate.bitsPerSample);
  return gate;
}

std::string StandInName(const WavFormat& format) {
  if (!NeedsStandIn(format)) return "";
  std::string name = FormatName(GateFormat(format)) + " PCM";
  if (format.channels > 2) name += " (the loudest of the odd and of the even channels)";
  return name;
}

std::string FormatName(const WavFormat& format) {
  std::string name = format.encoding == WavEncoding::aLaw ? "A-law"
                     : format.encoding == WavEncoding::muLaw
                         ? "mu-law"
                         : std::to_string(format.bitsPerSample) + "-bit";
  if (format.encoding == WavEncoding::floatingPoint) name += " float";
  if (format.encoding == WavEncoding::pcm && format.bitsPerSample % 8 != 0)
    name += " (in " + std::to_string(format.SampleBytes() * 8) + ")";
  if (format.bigEndian) name += " big-endian";
  if (format.channels > 2) return name + ", " + std::to_string(format.channels) + " channels";
  return name + (format.channels == 2 ? " stereo" : " mono");
}

const char* EncodingName(const WavFormat& format) {
  switch (format.encoding) {
    case WavEncoding::floatingPoint: return "float";
    case WavEncoding::aLaw: return "a-law";
    case WavEncoding::muLaw: return "mu-law";
    case WavEncoding::pcm: break;
  }
  return "pcm";
}

StandIn::StandIn(const WavFormat& original) : original(original), gate(GateFormat(original)) {}

size_t StandIn::Convert(const uint8_t* in, size_t length, uint8_t* out, bool count) {
  const size_t frames = length / original.blockAlign;
  uint64_t found = 0;
  // The common formats read without asking the format of each sample; the rest through
  // Sample(), which does.
  const bool little = !original.bigEndian;
  const unsigned width = original.SampleBytes();
  if (original.encoding == WavEncoding::aLaw) {
    ConvertFrames(original, gate, in, frames, out, [](const uint8_t* p) { return ALawToPcm(*p); });
  } else if (original.encoding == WavEncoding::muLaw) {
    ConvertFrames(original, gate, in, frames, out, [](const uint8_t* p) { return MuLawToPcm(*p); });
  } else if (original.encoding == WavEncoding::floatingPoint && little && width == 4) {
    ConvertFrames(original, gate, in, frames, out, [&found](const uint8_t* p) {
      const uint32_t bits = Le32(p);
      float value;
      std::memcpy(&value, &bits, 4);
      return FromFloat(double(value), &found);
    });
  } else if (original.encoding == WavEncoding::pcm && little && width == 2) {
    ConvertFrames(original, gate, in, frames, out,
                  [](const uint8_t* p) { return int32_t(int16_t(Le16(p))); });
  } else if (original.encoding == WavEncoding::pcm && little && width == 3) {
    ConvertFrames(original, gate, in, frames, out, [](const uint8_t* p) { return Le24Signed(p); });
  } else if (original.encoding == WavEncoding::pcm && little && width == 4) {
    // The top 24 bits.
    ConvertFrames(original, gate, in, frames, out,
                  [](const uint8_t* p) { return Le32Signed(p) >> 8; });
  } else {
    ConvertFrames(original, gate, in, frames, out,
                  [&](const uint8_t* p) { return Sample(original, p, &found); });
  }
  if (count && found > 0) nonFinite.fetch_add(found, std::memory_order_relaxed);
  return frames * gate.blockAlign;
}

void StandIn::CountNonFinite(const uint8_t* in, size_t length) {
  if (!CountsNonFinite()) return;
  // A float is not finite where its exponent's bits are all set; they lie in the sample's
  // high word (of a 64-bit one, the word that holds the sign), read here in the file's order.
  const unsigned width = original.SampleBytes();
  const size_t samples = length / original.blockAlign * original.channels;
  const size_t high = original.bigEndian ? 0 : width - 4;
  // The exponent's bits as the file orders them, read as the words below are.
  const uint8_t wide[4] = {0x7F, 0xF0, 0, 0}, narrow[4] = {0x7F, 0x80, 0, 0};
  uint8_t ordered[4];
  for (unsigned i = 0; i < 4; ++i)
    ordered[i] = (width == 8 ? wide : narrow)[original.bigEndian ? i : 3 - i];
  uint32_t mask;
  std::memcpy(&mask, ordered, 4);
  // Strides the compiler knows, so that the loops run on vectors.
  const uint64_t found = width == 8 ? CountMasked<8>(in + high, samples, mask)
                                    : CountMasked<4>(in + high, samples, mask);
  if (found > 0) nonFinite.fetch_add(found, std::memory_order_relaxed);
}

int16_t ALawToPcm(uint8_t code) {
  code ^= 0x55;
  int32_t magnitude = (code & 0x0F) << 4;
  const int segment = (code & 0x70) >> 4;
  if (segment == 0)
    magnitude += 8;
  else
    magnitude = (magnitude + 0x108) << (segment - 1);
  return int16_t((code & 0x80) != 0 ? magnitude : -magnitude);
}

int16_t MuLawToPcm(uint8_t code) {
  code = uint8_t(~code);
  const int32_t magnitude = (((code & 0x0F) << 3) + 0x84) << ((code & 0x70) >> 4);
  return int16_t((code & 0x80) != 0 ? 0x84 - magnitude : magnitude - 0x84);
}

}  // namespace tenvora::tools
