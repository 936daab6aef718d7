// tenvora-gate on the formats the filter cannot take itself (32-bit float and integer, A-law,
// mu-law, more than two channels): the gate measures a stand-in, the output is the input's own
// audio from the cut, byte for byte, in its own format. The cut is checked against an oracle
// of this test's own, computed on the original samples.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/riff_builder.h"
#include "tests/support/tool_folder.h"

namespace {

namespace fs = std::filesystem;
using tenvora::testing_support::Bytes;
using tenvora::testing_support::ChunkOf;
using tenvora::testing_support::Get32;
using tenvora::testing_support::GetBe32;
using tenvora::testing_support::Put16;
using tenvora::testing_support::Put32;
using tenvora::testing_support::PutChunk;
using tenvora::testing_support::PutId;
using tenvora::testing_support::ToolFolderTest;

bool IsRifx(const Bytes& file) {
  return file.size() >= 4 && std::memcmp(file.data(), "RIFX", 4) == 0;
}

constexpr uint32_t rate = 8000;
constexpr size_t bufferFrames = 160;  // the default 20 ms
constexpr double threshold = 0.01;    // the default -40 dBFS, of full scale

// A format under test: its "fmt " chunk and, per frame, whether the test's own reading of the
// original samples puts it at or above the threshold.
struct Take {
  Bytes fmt, audio;
  uint16_t blockAlign = 0;
  std::vector<bool> loud;
  bool fact = false;  // the input has a fact chunk
  bool rifx = false;  // big-endian: every size, field and sample
};

void Swap(uint8_t* p, size_t width) { std::reverse(p, p + width); }
// The take as RIFX writes it: the format's fields and every sample of `width` bytes reversed.
Take Rifx(Take take, size_t width) {
  take.rifx = true;
  for (size_t at : {0, 2, 12, 14}) Swap(&take.fmt[at], 2);
  for (size_t at : {4, 8}) Swap(&take.fmt[at], 4);
  if (take.fmt.size() >= 18) Swap(&take.fmt[16], 2);
  for (size_t at = 0; at + width <= take.audio.size(); at += width) Swap(&take.audio[at], width);
  return take;
}

// `bits` of PCM that are not a whole number of bytes sit in the bytes that hold them.
Bytes Fmt(uint16_t tag, uint16_t channels, uint16_t bits, uint32_t mask = 0) {
  const unsigned width = (bits + 7u) / 8u;
  Bytes f;
  Put16(f, mask != 0 ? 0xFFFE : tag), Put16(f, channels), Put32(f, rate);
  Put32(f, rate * channels * width), Put16(f, uint16_t(channels * width)), Put16(f, bits);
  if (mask != 0) {
    Put16(f, 22), Put16(f, bits), Put32(f, mask);
    const uint8_t guid[16] = {uint8_t(tag), 0, 0, 0,    0, 0,    0x10, 0,
                              0x80,         0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    f.insert(f.end(), guid, guid + 16);
  } else if (tag != 1) {
    Put16(f, 0);
  }
  return f;
}

Bytes File(const Take& take) {
  // The sizes written little-endian, reversed for RIFX.
  std::vector<size_t> sizes;
  Bytes body;
  PutId(body, "WAVE");
  sizes.push_back(body.size() + 8 + 4);
  PutChunk(body, "fmt ", take.fmt);
  if (take.fact) {
    Bytes count;
    Put32(count, uint32_t(take.audio.size() / take.blockAlign));
    sizes.push_back(body.size() + 8 + 4);
    sizes.push_back(body.size() + 8 + 8);
    PutChunk(body, "fact", count);
  }
  sizes.push_back(body.size() + 8 + 4);
  PutChunk(body, "data", take.audio);
  Bytes file;
  PutId(file, take.rifx ? "RIFX" : "RIFF");
  Put32(file, uint32_t(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  if (take.rifx) {
    Swap(&file[4], 4);
    for (size_t at : sizes) Swap(&file[at], 4);
  }
  return file;
}

// The sound of every take: quiet, loud from a frame inside a buffer, quiet again.
constexpr size_t leadFrames = 1037, soundFrames = 1500, tailFrames = 900;
bool InSound(size_t frame) { return frame >= leadFrames && frame < leadFrames + soundFrames; }
// A level in -1..1 for frame `f`, channel `c`, with the sound on channel `soundChannel` only.
double Level(size_t f, int c, int soundChannel) {
  const double quiet = 0.002 * std::sin(double(f) * 0.7 + c);
  if (!InSound(f) || c != soundChannel) return quiet;
  return 0.6 * std::sin(double(f) * 0.3);
}

Take FloatTake(uint16_t channels, uint32_t mask, bool wide = false) {
  Take take;
  take.fmt = Fmt(3, channels, wide ? 64 : 32, mask);
  take.blockAlign = uint16_t((wide ? 8 : 4) * channels);
  take.fact = true;
  for (size_t f = 0; f < leadFrames + soundFrames + tailFrames; ++f) {
    bool loud = false;
    for (int c = 0; c < channels; ++c) {
      float v = float(Level(f, c, channels - 1));
      // Beyond full scale, and not numbers at all, inside the sound.
      if (f == leadFrames + 40) v = 1.75f;
      if (f == leadFrames + 41) v = -3.5f;
      if (f == leadFrames + 42) v = std::numeric_limits<float>::quiet_NaN();
      if (f == leadFrames + 43) v = -std::numeric_limits<float>::infinity();
      loud = loud || !std::isfinite(v) || std::fabs(v) >= threshold;
      if (wide) {
        const double d = double(v);
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        Put32(take.audio, uint32_t(bits)), Put32(take.audio, uint32_t(bits >> 32));
        continue;
      }
      uint32_t bits;
      std::memcpy(&bits, &v, 4);
      Put32(take.audio, bits);
    }
    take.loud.push_back(loud);
  }
  return take;
}

// Integer PCM of `bits` (1 to 64) at the top of the bytes that hold them (8 bits and fewer
// unsigned), the sound on the last channel; the sound's first samples at the format's extremes.
Take PcmTake(uint16_t channels, uint16_t bits, uint32_t mask) {
  Take take;
  take.fmt = Fmt(1, channels, bits, mask);
  const unsigned width = (bits + 7u) / 8u;
  take.blockAlign = uint16_t(width * channels);
  const double full = std::ldexp(1.0, bits - 1);
  const int64_t top =
      bits == 64 ? std::numeric_limits<int64_t>::max() : (int64_t(1) << (bits - 1)) - 1;
  for (size_t f = 0; f < leadFrames + soundFrames + tailFrames; ++f) {
    bool loud = false;
    for (int c = 0; c < channels; ++c) {
      const double level = Level(f, c, channels - 1);
      int64_t v = bits == 64 ? int64_t(level * 0x1p63) : std::llround(level * double(top));
      if (InSound(f) && c == channels - 1 && f == leadFrames + 10) v = top;
      if (InSound(f) && c == channels - 1 && f == leadFrames + 11) v = -top - 1;
      loud = loud || std::fabs(double(v)) >= std::ceil(full * threshold);
      const uint64_t u = width == 1 ? uint64_t(v + (int64_t(1) << (bits - 1))) << (8 - bits)
                                    : uint64_t(v) << (8 * width - bits);
      for (unsigned b = 0; b < width; ++b) take.audio.push_back(uint8_t(u >> (8 * b)));
    }
    take.loud.push_back(loud);
  }
  return take;
}

struct Expected {
  size_t start = 0, end = 0;  // in frames
};
// Where the tool must cut: the buffer holding the first loud frame less the pre-roll, and with
// --end the buffer holding the last one, plus the pre-roll.
Expected Oracle(const std::vector<bool>& loud, size_t keepFrames, bool trimEnd) {
  size_t first = 0, last = 0;
  bool any = false;
  for (size_t f = 0; f < loud.size(); ++f) {
    if (!loud[f]) continue;
    if (!any) first = f;
    last = f, any = true;
  }
  Expected e;
  const size_t opened = first / bufferFrames * bufferFrames;
  e.start = opened - std::min(opened, keepFrames);
  e.end = loud.size();
  if (trimEnd) e.end = std::min(loud.size(), (last / bufferFrames + 1) * bufferFrames + keepFrames);
  return e;
}

class EveryFormatTest : public ToolFolderTest {
 protected:
  // What sox and ffprobe make of a file's format.
  std::string Seen(const std::string& name) const {
    // Under one name, so that what they say of a file they cannot read compares too.
    Shell("cp '" + name +
          "' seen.wav && { soxi -c seen.wav; soxi -e seen.wav; soxi -b seen.wav; "
          "ffprobe -v error -show_entries stream=codec_name,channels,channel_layout -of csv "
          "seen.wav; } >seen.txt 2>&1");
    return Text("seen.txt");
  }
};

// A take sox made from made16.wav (16-bit audio by the same recipe), encoded as `encoding`
// (a-law, u-law); the oracle reads sox's own decoding of it back to 16 bits.
Take SoxTake(const std::string& encoding, const std::function<int(const std::string&)>& shell,
             const std::function<Bytes(const std::string&)>& read) {
  EXPECT_EQ(shell("sox -D made16.wav -e " + encoding +
                  " coded.wav && sox coded.wav -e signed -b 16 decoded.wav"),
            0);
  Take take;
  const Bytes coded = read("coded.wav");
  take.fmt = ChunkOf(coded, "fmt ");
  take.audio = ChunkOf(coded, "data");
  take.blockAlign = 1;
  const Bytes decoded = ChunkOf(read("decoded.wav"), "data");
  for (size_t at = 0; at + 1 < decoded.size(); at += 2) {
    const int16_t v = int16_t(decoded[at] | decoded[at + 1] << 8);
    take.loud.push_back(std::abs(int(v)) >= std::ceil(32768 * threshold));
  }
  return take;
}

TEST_F(EveryFormatTest, TheOutputIsTheInputsOwnAudioFromTheCut) {
  auto shell = [&](const std::string& command) { return Shell(command); };
  auto read = [&](const std::string& name) { return Read(name); };
  Write("made16.wav", File(PcmTake(1, 16, 0)));
  const struct {
    const char* name;
    std::function<Take()> make;
    const char* measured;  // in the report
  } cases[] = {
      {"16-bit mono PCM (the filter's own)", [] { return PcmTake(1, 16, 0); }, ""},
      {"32-bit float mono beyond full scale and NaN", [] { return FloatTake(1, 0); },
       "24-bit mono PCM"},
      {"32-bit float stereo extensible", [] { return FloatTake(2, 0x3); }, "24-bit stereo PCM"},
      {"32-bit integer at full scale", [] { return PcmTake(1, 32, 0); }, "24-bit mono PCM"},
      {"A-law from sox", [&] { return SoxTake("a-law", shell, read); }, "16-bit mono PCM"},
      {"mu-law from sox", [&] { return SoxTake("u-law", shell, read); }, "16-bit mono PCM"},
      {"3-channel 16-bit PCM", [] { return PcmTake(3, 16, 0); }, "16-bit stereo PCM"},
      {"4-channel 24-bit extensible", [] { return PcmTake(4, 24, 0x33); }, "24-bit stereo PCM"},
      {"6-channel 16-bit extensible 5.1", [] { return PcmTake(6, 16, 0x3F); }, "16-bit stereo PCM"},
      {"3-channel 8-bit PCM", [] { return PcmTake(3, 8, 0); }, "8-bit stereo PCM"},
      {"64-bit float stereo extensible", [] { return FloatTake(2, 0x3, true); },
       "24-bit stereo PCM"},
      {"64-bit float mono beyond full scale and NaN", [] { return FloatTake(1, 0, true); },
       "24-bit mono PCM"},
      {"20 bits in 24", [] { return PcmTake(1, 20, 0); }, "24-bit mono PCM"},
      {"12 bits in 16, 4 channels", [] { return PcmTake(4, 12, 0); }, "16-bit stereo PCM"},
      {"5 bits in 8", [] { return PcmTake(1, 5, 0); }, "8-bit mono PCM"},
      {"36 bits in 40", [] { return PcmTake(3, 36, 0); }, "24-bit stereo PCM"},
      {"45 bits in 48", [] { return PcmTake(1, 45, 0); }, "24-bit mono PCM"},
      {"53 bits in 56", [] { return PcmTake(2, 53, 0); }, "24-bit stereo PCM"},
      {"64-bit PCM", [] { return PcmTake(3, 64, 0); }, "24-bit stereo PCM"},
      {"RIFX 16-bit mono", [] { return Rifx(PcmTake(1, 16, 0), 2); }, "16-bit mono PCM"},
      {"RIFX 24-bit, 3 channels", [] { return Rifx(PcmTake(3, 24, 0), 3); }, "24-bit stereo PCM"},
      {"RIFX 32-bit float stereo", [] { return Rifx(FloatTake(2, 0), 4); }, "24-bit stereo PCM"},
  };
  const struct {
    const char* name;
    const char* options;
    size_t keepFrames;
    bool trimEnd;
  } runs[] = {{"the bare cut", "--keep 0", 0, false},
              {"--keep 5 --end", "--keep 5 --end", 40, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Take take = c.make();
    ASSERT_FALSE(take.audio.empty());
    const Bytes in = File(take);
    Write("in.wav", in);
    for (const auto& r : runs) {
      SCOPED_TRACE(r.name);
      const Expected e = Oracle(take.loud, r.keepFrames, r.trimEnd);
      const Bytes want(take.audio.begin() + long(e.start * take.blockAlign),
                       take.audio.begin() + long(e.end * take.blockAlign));
      // From a file to a file, and from a pipe to a pipe.
      ASSERT_EQ(
          Shell(std::string(TENVORA_GATE) + " " + r.options + " in.wav out.wav >report.txt 2>&1"),
          0)
          << Text("report.txt");
      ASSERT_EQ(Shell("cat in.wav | " + std::string(TENVORA_GATE) + " -q " + r.options +
                      " - - 2>piped.err | cat >piped.wav"),
                0)
          << Text("piped.err");
      for (const char* output : {"out.wav", "piped.wav"}) {
        SCOPED_TRACE(output);
        const Bytes out = Read(output);
        EXPECT_EQ(IsRifx(out), take.rifx) << "RIFX stays RIFX, RIFF stays RIFF";
        EXPECT_TRUE(ChunkOf(out, "data") == want)
            << "data of " << ChunkOf(out, "data").size() << " bytes, want " << want.size()
            << " from frame " << e.start;
        EXPECT_EQ(ChunkOf(out, "fmt "), take.fmt) << "the input's own format, mask and all";
        // (A piped output of --end has streaming sizes: its length is known only at the end.)
        if (take.fact && !(r.trimEnd && std::string(output) == "piped.wav")) {
          const Bytes fact = ChunkOf(out, "fact");
          ASSERT_GE(fact.size(), 4u);
          EXPECT_EQ(IsRifx(out) ? GetBe32(fact, 0) : Get32(fact, 0),
                    uint32_t(want.size() / take.blockAlign));
        }
      }
      EXPECT_EQ(Seen("out.wav"), Seen("in.wav"));
      EXPECT_EQ(Seen("piped.wav"), Seen("in.wav"));
      const std::string report = Text("report.txt");
      if (*c.measured != 0) {
        EXPECT_NE(report.find(std::string("measured:   ") + c.measured), std::string::npos)
            << report;
      } else {
        EXPECT_EQ(report.find("measured:"), std::string::npos) << report;
      }
    }
  }
}

TEST_F(EveryFormatTest, FloatSaysWhatItMeasuredAndRefusesSampleUnits) {
  Write("in.wav", File(FloatTake(2, 0)));
  ASSERT_EQ(Shell(std::string(TENVORA_GATE) + " -t 500 in.wav out.wav 2>err.txt"), 2);
  EXPECT_NE(Text("err.txt").find("give it in dB (-40dB) or in percent"), std::string::npos)
      << Text("err.txt");
  EXPECT_FALSE(fs::exists(Path("out.wav")));
  // The same level in dB and in percent: the original's full scale.
  ASSERT_EQ(Shell(std::string(TENVORA_GATE) + " -t 1% --json in.wav out.wav >a.json"), 0);
  ASSERT_EQ(Shell(std::string(TENVORA_GATE) + " -t -40dB --json in.wav out2.wav >b.json"), 0);
  EXPECT_EQ(ChunkOf(Read("out.wav"), "data"), ChunkOf(Read("out2.wav"), "data"));
  const std::string json = Text("a.json");
  EXPECT_NE(json.find("\"encoding\": \"float\", \"stand_in\": {\"bits\": 24, \"channels\": 2"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"threshold\": {\"peak\": 83887,"), std::string::npos) << json;
  EXPECT_NE(json.find("4 samples are NaN or infinite"), std::string::npos) << json;
  // The suggestion and -t auto work on the stand-in too: 2 s of noise, then a tone.
  ASSERT_EQ(Shell("sox -q -n -r 8000 -c 2 -b 16 q.wav synth 2 whitenoise vol 0.001 && "
                  "sox -q -n -r 8000 -c 2 -b 16 t.wav synth 1 sine 440 vol 0.5 && "
                  "sox q.wav t.wav -e floating-point -b 32 long.wav"),
            0);
  ASSERT_EQ(Shell(std::string(TENVORA_GATE) + " -t auto long.wav auto.wav >auto.txt 2>&1"), 0)
      << Text("auto.txt");
  const Bytes original = ChunkOf(Read("long.wav"), "data");
  const Bytes cut = ChunkOf(Read("auto.wav"), "data");
  ASSERT_GT(cut.size(), 8000u * 8);
  EXPECT_LE(cut.size(), 8000u * 8 * 13 / 10) << "the lead-in is cut";
  EXPECT_TRUE(std::equal(cut.begin(), cut.end(), original.end() - long(cut.size())));
  // And the picture names the stand-in.
  ASSERT_EQ(Shell(std::string(TENVORA_GATE) + " --plot p.svg in.wav >/dev/null"), 0);
  EXPECT_NE(Text("p.svg").find("measured as 24-bit stereo PCM"), std::string::npos);
}

// A take of `frames` frames long enough that the audio past the gate's opening goes over in
// many runs (the system's copy, from a mapped input): a quiet lead-in that ends inside a buffer,
// then sound whose bytes follow no pattern (a byte moved, lost or taken from a stand-in shows),
// loud on the last channel of every frame. Float takes carry `nonFinite` NaNs and infinities
// far past the opening.
struct LongFormat {
  const char* name;
  uint16_t tag, channels, bits;
  uint32_t mask;
  bool rifx;
};
constexpr size_t longLeadFrames = 13 * bufferFrames + 77;
constexpr size_t nonFinite = 7;

Take LongTake(const LongFormat& f, size_t frames) {
  Take take;
  take.fmt = Fmt(f.tag, f.channels, f.bits, f.mask);
  const unsigned width = f.tag == 6 || f.tag == 7 ? 1 : (f.bits + 7u) / 8u;
  take.blockAlign = uint16_t(width * f.channels);
  take.fact = f.tag != 1;
  uint64_t state = 0x9E3779B97F4A7C15u * (f.tag * 131u + f.channels * 7u + f.bits);
  auto next = [&state] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return uint32_t(state >> 33);
  };
  for (size_t frame = 0; frame < frames; ++frame) {
    const bool sound = frame >= longLeadFrames;
    for (unsigned c = 0; c < f.channels; ++c) {
      const bool loud = sound && c + 1u == f.channels;
      uint8_t sample[8] = {0};
      const uint32_t r = next();
      if (f.tag == 3) {
        // Quiet, or sound of 0.1 to 0.9 either way; a few samples not numbers at all.
        const double level = (sound ? 0.1 + 0.8 * double(r & 0xFFFF) / 0xFFFF : 0.0004) *
                             ((r & 0x10000) != 0 ? -1 : 1);
        const size_t odd = (frames - longLeadFrames) / (nonFinite + 1);
        const bool notNumber = c == 0 && sound && (frame - longLeadFrames) % odd == odd / 2 &&
                               (frame - longLeadFrames) / odd < nonFinite;
        const double value = notNumber
                                 ? ((frame & 1) != 0 ? std::numeric_limits<double>::infinity()
                                                     : std::numeric_limits<double>::quiet_NaN())
                                 : level;
        if (width == 8) {
          std::memcpy(sample, &value, 8);
        } else {
          const float narrow = float(value);
          std::memcpy(sample, &narrow, 4);
        }
      } else if (f.tag == 6) {
        // A-law: the top segment is loud, its lowest code quiet.
        sample[0] = uint8_t(sound ? (((r & 0x8F) | 0x70) ^ 0x55) : 0xD5);
      } else if (f.tag == 7) {
        // mu-law: the lowest segment's codes are the loud ones.
        sample[0] = uint8_t(sound ? (r & 0x8F) : 0xFF);
      } else {
        // PCM: any bytes in the sound, loud where the top byte is large; near 0 before it.
        for (unsigned b = 0; b < width; ++b) sample[b] = sound ? uint8_t(r >> (b % 4 * 8)) : 0;
        if (!sound) sample[width - 1] = (r & 1) != 0 ? 0xFF : 0;
        if (loud) sample[width - 1] = uint8_t(0x40 | (r >> 24 & 0x3F) | (r & 0x80));
      }
      if (f.rifx) std::reverse(sample, sample + width);
      take.audio.insert(take.audio.end(), sample, sample + width);
    }
    take.loud.push_back(sound);
  }
  if (f.rifx) {
    // The fields of the format big-endian too (the samples are already).
    for (size_t at : {0, 2, 12, 14}) Swap(&take.fmt[at], 2);
    for (size_t at : {4, 8}) Swap(&take.fmt[at], 4);
    if (take.fmt.size() >= 18) Swap(&take.fmt[16], 2);
    take.rifx = true;
  }
  return take;
}

TEST_F(EveryFormatTest, PastTheOpeningALongTakeIsTheInputsOwnBytesInEveryWay) {
  const LongFormat formats[] = {
      {"32-bit float stereo", 3, 2, 32, 0, false},
      {"64-bit float mono", 3, 1, 64, 0, false},
      {"RIFX 32-bit float stereo", 3, 2, 32, 0, true},
      {"A-law stereo", 6, 2, 8, 0, false},
      {"mu-law mono", 7, 1, 8, 0, false},
      {"6-channel 24-bit extensible 5.1", 1, 6, 24, 0x3F, false},
      {"3-channel 16-bit", 1, 3, 16, 0, false},
      {"32-bit PCM mono", 1, 1, 32, 0, false},
      {"16-bit stereo PCM (the filter's own)", 1, 2, 16, 0, false},
  };
  const struct {
    const char* name;
    const char* command;  // IN is in.wav; what it writes is out.wav
    size_t keepFrames;
  } runs[] = {
      {"the bare cut", "-q --keep 0 in.wav out.wav", 0},
      {"the default pre-roll", "-q in.wav out.wav", 1600},
      {"--min-sound", "-q --keep 0 --min-sound 100 in.wav out.wav", 0},
      {"--end", "-q --keep 0 --end in.wav out.wav", 0},
      {"into a pipe", "-q --keep 0 in.wav - | cat >out.wav", 0},
      {"in place", "-q --keep 0 out.wav out.wav", 0},
  };
  for (const auto& f : formats) {
    SCOPED_TRACE(f.name);
    // About 3 MiB of audio, and not a whole number of buffers.
    const size_t frames = (size_t(3) << 20) / (f.channels * ((f.bits + 7u) / 8u)) + 91;
    const Take take = LongTake(f, frames);
    Write("in.wav", File(take));
    for (const auto& r : runs) {
      SCOPED_TRACE(r.name);
      if (std::string(r.name) == "in place") Shell("cp in.wav out.wav");
      ASSERT_EQ(Shell(std::string(TENVORA_GATE) + " " + r.command + " 2>errors.txt"), 0)
          << Text("errors.txt");
      const Expected e = Oracle(take.loud, r.keepFrames, false);
      ASSERT_EQ(e.start, (longLeadFrames / bufferFrames) * bufferFrames - r.keepFrames);
      const Bytes data = ChunkOf(Read("out.wav"), "data");
      const Bytes want(take.audio.begin() + long(e.start * take.blockAlign), take.audio.end());
      ASSERT_EQ(data.size(), want.size());
      size_t differs = 0;
      while (differs < want.size() && data[differs] == want[differs]) ++differs;
      EXPECT_EQ(differs, want.size()) << "the first byte that differs, of " << want.size();
    }
    // The samples that are not numbers are counted wherever they lie.
    if (f.tag == 3) {
      ASSERT_EQ(Shell(std::string(TENVORA_GATE) + " --keep 0 in.wav out.wav >report.txt"), 0);
      EXPECT_NE(Text("report.txt").find(std::to_string(nonFinite) + " samples are NaN or infinite"),
                std::string::npos)
          << Text("report.txt");
    }
  }
}

}  // namespace
