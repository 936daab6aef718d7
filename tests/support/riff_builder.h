// RIFF files for the tool's tests, over the tool's own RIFF bytes (tools/wav/riff_bytes.h):
// built a number, an id and a chunk at a time (or as a whole WAV file of any layout, Wav), and
// walked again chunk by chunk in the file's own byte order (RIFX's sizes are big-endian, RF64's
// audio is as long as its ds64 chunk says).
//
//   Wav wav;                      // 16-bit stereo PCM at 8000 Hz
//   AppendFrames(wav, 800, 30);   // a quiet lead-in, then the sound
//   AppendFrames(wav, 500, 5000);
//   wav.before.push_back({"LIST", list});
//   const Bytes file = wav.File();
//   const Bytes audio = ChunkOf(file, "data");
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tools/wav/riff_bytes.h"
#include "tools/wav/wav_file.h"

namespace tenvora::testing_support {

using Bytes = std::vector<uint8_t>;

// Little-endian numbers and ids appended to `b`.
inline void Put16(Bytes& b, uint32_t v) {
  b.resize(b.size() + 2);
  tools::PutLe16(&b[b.size() - 2], v);
}
inline void Put32(Bytes& b, uint32_t v) {
  b.resize(b.size() + 4);
  tools::PutLe32(&b[b.size() - 4], v);
}
inline void Put64(Bytes& b, uint64_t v) {
  b.resize(b.size() + 8);
  tools::PutLe64(&b[b.size() - 8], v);
}
inline void PutId(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }
// A chunk: its id, its size, its bytes and the pad byte that keeps the next one even.
inline void PutChunk(Bytes& b, const char* id, const Bytes& body) {
  PutId(b, id);
  Put32(b, uint32_t(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() % 2 != 0) b.push_back(0);
}

// A number at `at` of `b`, read or written in place.
inline uint16_t Get16(const Bytes& b, size_t at) { return tools::Le16(&b[at]); }
inline uint32_t Get32(const Bytes& b, size_t at) { return tools::Le32(&b[at]); }
inline uint64_t Get64(const Bytes& b, size_t at) { return tools::Le64(&b[at]); }
inline uint32_t GetBe32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 |
         uint32_t(b[at + 3]);
}
inline void Patch32(Bytes& b, size_t at, uint32_t v) { tools::PutLe32(&b[at], v); }
inline void Patch64(Bytes& b, size_t at, uint64_t v) { tools::PutLe64(&b[at], v); }

// The "fmt " chunk's bytes of plain integer PCM.
inline Bytes PcmFormat(uint16_t channels, uint32_t rate, uint16_t bits) {
  const uint16_t align = uint16_t(channels * ((bits + 7) / 8));
  Bytes f;
  Put16(f, 1), Put16(f, channels), Put32(f, rate), Put32(f, rate * align), Put16(f, align);
  Put16(f, bits);
  return f;
}

// The record the tool's reader makes of PcmFormat's chunk, for tests that hand the writer or
// the trim a format without a file.
inline tools::WavFormat PcmWavFormat(uint16_t channels, uint32_t rate, uint16_t bits) {
  tools::WavFormat format;
  format.fmt = PcmFormat(channels, rate, bits);
  format.tag = 1;
  format.channels = channels;
  format.sampleRate = rate;
  format.blockAlign = uint16_t(channels * ((bits + 7) / 8));
  format.byteRate = rate * format.blockAlign;
  format.bitsPerSample = bits;
  return format;
}

// Bytes that differ from their neighbours, so that a shifted read or copy shows.
inline Bytes Pattern(size_t length) {
  Bytes bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = uint8_t(i * 7 + i / 251);
  return bytes;
}

// A RIFF WAVE file of `chunks` (the chunks after "WAVE", each put with PutChunk).
inline Bytes RiffWave(const Bytes& chunks) {
  Bytes file;
  PutId(file, "RIFF");
  Put32(file, uint32_t(chunks.size() + 4));
  PutId(file, "WAVE");
  file.insert(file.end(), chunks.begin(), chunks.end());
  return file;
}

// A WAV file: its format, its audio, and chunks before and after the audio.
struct Wav {
  uint16_t tag = 1, channels = 2, bits = 16;
  uint32_t rate = 8000;
  bool extensible = false;  // WAVE_FORMAT_EXTENSIBLE with the PCM sub-format
  Bytes audio;
  std::vector<std::pair<std::string, Bytes>> before, after;

  Bytes Fmt() const {
    Bytes f;
    Put16(f, extensible ? 0xFFFE : tag);
    Put16(f, channels);
    Put32(f, rate);
    Put32(f, rate * channels * bits / 8);
    Put16(f, uint16_t(channels * bits / 8));
    Put16(f, bits);
    if (extensible) {
      Put16(f, 22), Put16(f, bits), Put32(f, channels == 2 ? 3 : 4);
      const uint8_t pcm[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
      f.insert(f.end(), pcm, pcm + 16);
    }
    return f;
  }
  Bytes File() const {
    Bytes chunks;
    PutChunk(chunks, "fmt ", Fmt());
    for (auto& c : before) PutChunk(chunks, c.first.c_str(), c.second);
    PutChunk(chunks, "data", audio);
    for (auto& c : after) PutChunk(chunks, c.first.c_str(), c.second);
    return RiffWave(chunks);
  }
};

// Appends `frames` frames whose every sample is `value` (in the format's signed units; 8 bits
// are unsigned).
inline void AppendFrames(Wav& wav, size_t frames, int32_t value) {
  for (size_t f = 0; f < frames; ++f) {
    for (int c = 0; c < wav.channels; ++c) {
      if (wav.bits == 8) {
        wav.audio.push_back(uint8_t(value + 128));
      } else {
        for (int byte = 0; byte < wav.bits / 8; ++byte)
          wav.audio.push_back(uint8_t(uint32_t(value) >> (8 * byte)));
      }
    }
  }
}

// Marker chunks: cue points (id, frame), sampler loops (first frame, last frame), a broadcast
// extension with its time reference, and a labelled region of a cue point (an "adtl" list
// with its label and a labelled text of `length` frames).
inline Bytes CueChunk(const std::vector<std::pair<uint32_t, uint32_t>>& points) {
  Bytes cue;
  Put32(cue, uint32_t(points.size()));
  for (const auto& p : points) {
    Put32(cue, p.first), Put32(cue, p.second), PutId(cue, "data");
    Put32(cue, 0), Put32(cue, 0), Put32(cue, p.second);
  }
  return cue;
}
inline Bytes SmplChunk(const std::vector<std::pair<uint32_t, uint32_t>>& loops) {
  Bytes smpl(28, 0);
  Put32(smpl, uint32_t(loops.size()));
  Put32(smpl, 0);
  for (const auto& loop : loops) {
    Put32(smpl, 7), Put32(smpl, 0), Put32(smpl, loop.first), Put32(smpl, loop.second);
    Put32(smpl, 0), Put32(smpl, 0);
  }
  return smpl;
}
inline Bytes BextChunk(uint64_t timeReference) {
  Bytes bext(338, 'b');
  Put64(bext, timeReference);
  bext.resize(602, 0);
  return bext;
}
inline Bytes LabelledRegion(uint32_t point, uint32_t length) {
  Bytes adtl;
  PutId(adtl, "adtl");
  Bytes label = {uint8_t(point), 0, 0, 0, 'r', 'g', 0, 0};
  PutChunk(adtl, "labl", label);
  Bytes text;
  Put32(text, point), Put32(text, length), PutId(text, "rgn "), Put32(text, 0), Put32(text, 0);
  PutChunk(adtl, "ltxt", text);
  return adtl;
}

// Where a chunk of a file is: its id, the offset of its bytes, the size its header declares
// and its size (for the audio of an RF64 file the one its ds64 chunk gives).
struct ChunkPlace {
  std::string id;
  size_t at;
  uint32_t declared;
  uint64_t size;
};
// The chunks of a RIFF, RIFX or RF64 file in order, walked in the file's own byte order.
inline std::vector<ChunkPlace> ChunkPlaces(const Bytes& file) {
  const bool rifx = file.size() >= 4 && std::memcmp(file.data(), "RIFX", 4) == 0;
  const bool rf64 = file.size() >= 36 && std::memcmp(file.data(), "RF64", 4) == 0;
  std::vector<ChunkPlace> places;
  for (size_t at = 12; at + 8 <= file.size();) {
    ChunkPlace place{std::string(file.begin() + long(at), file.begin() + long(at) + 4), at + 8,
                     rifx ? GetBe32(file, at + 4) : Get32(file, at + 4), 0};
    place.size = rf64 && place.id == "data" && place.declared == 0xFFFFFFFFu ? Get64(file, 28)
                                                                             : place.declared;
    places.push_back(place);
    if (place.size > file.size()) break;
    at = place.at + size_t(place.size) + place.size % 2;
  }
  return places;
}
// The bytes of a chunk, as far as the file holds them.
inline Bytes BodyOf(const Bytes& file, const ChunkPlace& place) {
  const auto body = file.begin() + long(place.at);
  return Bytes(body, body + long(std::min<uint64_t>(place.size, file.size() - place.at)));
}

// The chunks of a file: id and bytes, in order.
inline std::vector<std::pair<std::string, Bytes>> Chunks(const Bytes& file) {
  std::vector<std::pair<std::string, Bytes>> chunks;
  for (const ChunkPlace& place : ChunkPlaces(file))
    chunks.emplace_back(place.id, BodyOf(file, place));
  return chunks;
}

// The bytes of the first chunk `id` (empty where there is none), and the size it declares.
inline Bytes ChunkOf(const Bytes& file, const std::string& id, uint32_t* declared = nullptr) {
  for (const ChunkPlace& place : ChunkPlaces(file)) {
    if (place.id != id) continue;
    if (declared != nullptr) *declared = place.declared;
    return BodyOf(file, place);
  }
  return {};
}

}  // namespace tenvora::testing_support
