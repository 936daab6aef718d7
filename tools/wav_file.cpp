/*
 * Reads and writes WAV containers in one forward pass over a FILE, holding the non-audio chunks in
 * memory so they can be copied to the output. For reading, ReadHeader must succeed first, then
 * ReadAudio runs until it returns 0, then ReadTrailer collects what follows; each stage starts
 * where the previous one left the stream. For writing, the order is Begin, WriteAudio, Finish,
 * with placeholder sizes that are replaced at the end if the output can seek. Header and trailer
 * errors come back as messages, while short audio reads and write errors are kept as flags.
 */
#include "tools/wav_file.h"

#include <algorithm>
#include <cstring>

namespace tenvora::tools {

namespace {

// Metadata chunks are held in memory; larger ones are refused rather than read.
constexpr uint32_t largestMetadataChunk = 16u << 20;
// In a data chunk's size field this means that the length is unknown. The reader then takes audio
// until the input ends, and the writer uses it as the placeholder in both size fields.
constexpr uint32_t streamingSize = 0xFFFFFFFFu;

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  // Each byte is widened before its shift, because a top byte of 128 or more shifted by 24 would
  // not fit a signed int.
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Makes an id read from the file printable for error messages: anything outside ASCII 32 to 126
// becomes '?', while the space in "fmt " survives.
std::string ChunkName(const char id[4]) {
  std::string name;
  for (int i = 0; i < 4; ++i) {
    const unsigned char c = static_cast<unsigned char>(id[i]);
    name += c >= 32 && c < 127 ? char(c) : '?';
  }
  return "\"" + name + "\"";
}

// The GUID tail that extensible PCM formats share; its first two bytes are the format tag.
const uint8_t pcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                  0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::string TagName(uint16_t tag) {
  switch (tag) {
    case 1: return "PCM";
    case 2: return "ADPCM";
    case 3: return "IEEE float";
    case 6: return "A-law";
    case 7: return "mu-law";
    case 0x55: return "MP3";
    case 0xFFFE: return "extensible";
    default: return "format tag " + std::to_string(tag);
  }
}

}  // namespace

// Expects chunk->id to be set and the input to stand just after the 8-byte chunk header. On
// success the input stands at the next chunk header.
bool WavReader::ReadChunk(Chunk* chunk, uint32_t size, WavError* error) {
  // The limit is tested before the resize, so a corrupt size field cannot cause an allocation of
  // up to 4 GiB.
  if (size > largestMetadataChunk) {
    error->message = "chunk " + ChunkName(chunk->id) + " of " + std::to_string(size) +
                     " bytes is larger than the 16 MiB of metadata tenvora-gate carries over";
    return false;
  }
  chunk->bytes.resize(size);
  if (std::fread(chunk->bytes.data(), 1, size, input) != size) {
    error->message = "truncated file: chunk " + ChunkName(chunk->id) + " declares " +
                     std::to_string(size) + " bytes but the file ends before them";
    return false;
  }
  // The result is ignored, so an odd-sized last chunk without its pad byte is still accepted.
  if (size % 2 != 0) std::fgetc(input);  // chunks are padded to an even length
  return true;
}

// Decodes format.fmt, which must already be filled, and rejects what the rest of the tool cannot
// process. The fields are assigned before the checks, so they are only meaningful when this
// returns true.
bool WavReader::ParseFormat(WavError* error) {
  const std::vector<uint8_t>& f = format.fmt;
  if (f.size() < 16) {
    error->message = "malformed \"fmt \" chunk: " + std::to_string(f.size()) +
                     " bytes, a wave format needs at least 16";
    return false;
  }
  format.tag = Le16(&f[0]);
  format.channels = Le16(&f[2]);
  format.sampleRate = Le32(&f[4]);
  format.blockAlign = Le16(&f[12]);
  format.bitsPerSample = Le16(&f[14]);
  std::string found = TagName(format.tag);
  if (format.tag == 0xFFFE) {
    if (f.size() < 40) {
      error->message = "malformed extensible format: " + std::to_string(f.size()) +
                       " bytes in \"fmt \", it needs 40";
      return false;
    }
    // Bytes 24 and 25 hold the real format tag and the 14 after them the shared GUID tail. With
    // tag 3 there, found becomes "extensible IEEE float (not PCM)", which also makes the pcm test
    // below fail.
    if (std::memcmp(&f[26], pcmSubFormat + 2, 14) != 0 || Le16(&f[24]) != 1) {
      found = "extensible " + TagName(Le16(&f[24])) + " (not PCM)";
    }
  }
  const bool pcm = format.tag == 1 || (format.tag == 0xFFFE && found == "extensible");
  const bool supported =
      pcm &&
      (format.bitsPerSample == 8 || format.bitsPerSample == 16 || format.bitsPerSample == 24) &&
      (format.channels == 1 || format.channels == 2);
  if (!supported) {
    error->message = "unsupported audio: " + found + ", " + std::to_string(format.bitsPerSample) +
                     " bits, " + std::to_string(format.channels) +
                     " channels; tenvora-gate takes PCM of 8, 16 or 24 bits in 1 or 2 channels";
    return false;
  }
  // The frame length must agree with the other fields, since positions are later divided by it: 2
  // channels of 24 bits need 2 * 24 / 8 = 6. The support check above has already excluded zero
  // channels and zero bits, so blockAlign cannot be 0 after this.
  if (format.sampleRate == 0 || format.blockAlign != format.channels * format.bitsPerSample / 8) {
    error->message = "malformed wave format: " + std::to_string(format.sampleRate) + " Hz, " +
                     std::to_string(format.blockAlign) + "-byte frames for " +
                     std::to_string(format.channels) + " channels of " +
                     std::to_string(format.bitsPerSample) + " bits";
    return false;
  }
  return true;
}

// Walks the chunks until "data", leaving the input on the first audio byte. Other chunks before it
// are kept in file order in leading, whether they stand before or after "fmt ".
bool WavReader::ReadHeader(WavError* error) {
  uint8_t riff[12];
  const size_t got = std::fread(riff, 1, 12, input);
  if (got < 12 || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
    error->message =
        got == 0 ? "empty input: not a WAV file" : "not a WAV file: no RIFF WAVE header";
    return false;
  }
  bool haveFormat = false;
  for (;;) {
    uint8_t header[8];
    if (std::fread(header, 1, 8, input) != 8) {
      error->message = haveFormat ? "no audio: the file ends before a \"data\" chunk"
                                  : "malformed WAV file: the file ends before a \"fmt \" chunk";
      return false;
    }
    Chunk chunk;
    std::memcpy(chunk.id, header, 4);
    const uint32_t size = Le32(header + 4);
    if (std::memcmp(chunk.id, "data", 4) == 0) {
      if (!haveFormat) {
        error->message = "malformed WAV file: the \"data\" chunk comes before the \"fmt \" chunk";
        return false;
      }
      streamed = size == streamingSize;
      // UINT64_MAX lets the min in ReadAudio always yield the full capacity for a streamed file.
      // For a declared size it counts down to the exact end of the data, so following chunks are
      // not read as audio.
      dataLeft = streamed ? UINT64_MAX : size;
      dataPadded = !streamed && size % 2 != 0;
      return true;
    }
    if (std::memcmp(chunk.id, "fmt ", 4) == 0) {
      if (haveFormat) {
        error->message = "malformed WAV file: two \"fmt \" chunks";
        return false;
      }
      if (!ReadChunk(&chunk, size, error)) return false;
      format.fmt = std::move(chunk.bytes);
      if (!ParseFormat(error)) return false;
      haveFormat = true;
      continue;
    }
    if (!ReadChunk(&chunk, size, error)) return false;
    leading.push_back(std::move(chunk));
  }
}

size_t WavReader::ReadAudio(uint8_t* buffer, size_t capacity) {
  // The comparison is done in 64 bits because dataLeft may exceed size_t; the result is at most
  // capacity, so narrowing it back loses nothing.
  const size_t wanted = size_t(std::min<uint64_t>(capacity, dataLeft));
  if (wanted == 0) return 0;
  const size_t got = std::fread(buffer, 1, wanted, input);
  dataRead += got;
  if (!streamed) dataLeft -= got;
  // A short read is the normal end of a streamed file but a truncation when a size was declared.
  // Clearing dataLeft makes later calls return 0 without reading again.
  if (got < wanted) {
    if (std::ferror(input)) readFailed = true;
    if (!streamed) truncated = true;
    dataLeft = 0;
  }
  return got;
}

// Call this only once ReadAudio has returned 0; before that the input still stands inside the
// audio and samples would be parsed as chunk headers.
bool WavReader::ReadTrailer(WavError* error) {
  if (streamed || truncated) return true;  // a streamed data chunk runs to the end
  if (dataPadded) std::fgetc(input);
  for (;;) {
    uint8_t header[8];
    const size_t got = std::fread(header, 1, 8, input);
    if (got == 0) return true;
    if (got < 8) {
      error->message = "truncated file: " + std::to_string(got) + " stray bytes after the audio";
      return false;
    }
    Chunk chunk;
    std::memcpy(chunk.id, header, 4);
    if (!ReadChunk(&chunk, Le32(header + 4), error)) return false;
    trailing.push_back(std::move(chunk));
  }
}

// The first failed write is remembered and blocks all later ones, so callers may ignore single
// results and test failed at the end. A length of 0 succeeds.
bool WavWriter::Put(const void* bytes, size_t length) {
  if (failed) return false;
  if (std::fwrite(bytes, 1, length, output) != length) failed = true;
  return !failed;
}

bool WavWriter::PutChunk(const Chunk& chunk) {
  uint8_t header[8];
  std::memcpy(header, chunk.id, 4);
  PutLe32(header + 4, uint32_t(chunk.bytes.size()));
  const uint8_t pad = 0;
  const bool ok = Put(header, 8) && Put(chunk.bytes.data(), chunk.bytes.size()) &&
                  (chunk.bytes.size() % 2 == 0 || Put(&pad, 1));
  // The RIFF total counts the 8-byte header, the body and the pad byte, although the chunk's own
  // size field leaves the pad out: a 5-byte body adds 8 + 5 + 1 = 14.
  riffBytes += 8 + chunk.bytes.size() + chunk.bytes.size() % 2;
  return ok;
}

bool WavWriter::Begin(const WavFormat& format, const std::vector<Chunk>& leading) {
  uint8_t riff[12];
  std::memcpy(riff, "RIFF", 4);
  PutLe32(riff + 4, streamingSize);
  std::memcpy(riff + 8, "WAVE", 4);
  // The RIFF size starts counting after its own field, so the 4 bytes of "WAVE" are the first to
  // count.
  riffBytes = 4;
  Chunk fmt;
  std::memcpy(fmt.id, "fmt ", 4);
  fmt.bytes = format.fmt;
  bool ok = Put(riff, 12) && PutChunk(fmt);
  for (const Chunk& chunk : leading) ok = ok && PutChunk(chunk);
  // ftell gives the start of the data header, and its size field lies 4 bytes further on. Where
  // the position is unavailable the value stays negative, which tells Finish not to patch.
  dataSizeAt = std::ftell(output);
  if (dataSizeAt >= 0) dataSizeAt += 4;
  uint8_t data[8];
  std::memcpy(data, "data", 4);
  PutLe32(data + 4, streamingSize);
  riffBytes += 8;
  return ok && Put(data, 8);
}

bool WavWriter::WriteAudio(const uint8_t* bytes, size_t length) {
  audioBytes += length;
  return Put(bytes, length);
}

bool WavWriter::Finish(const std::vector<Chunk>& trailing) {
  const uint8_t pad = 0;
  if (audioBytes % 2 != 0) Put(&pad, 1);
  // For a 16-byte "fmt " and 4 bytes of audio with no other chunks, the total is 4 + 24 + 8 + 4 =
  // 40, which is the 48-byte file less its first 8. From 0xFFFFFFFF upwards the total is not
  // patched in, and the placeholders remain.
  riffBytes += audioBytes + audioBytes % 2;
  for (const Chunk& chunk : trailing) PutChunk(chunk);
  if (failed) return false;
  // A file gets its sizes; where the output cannot seek (a pipe) the streaming sizes stay.
  if (dataSizeAt >= 0 && riffBytes <= 0xFFFFFFFEu && std::fseek(output, 4, SEEK_SET) == 0) {
    uint8_t size[4];
    PutLe32(size, uint32_t(riffBytes));
    Put(size, 4);
    std::fseek(output, dataSizeAt, SEEK_SET);
    // The data size excludes the pad byte, unlike the RIFF size written before it.
    PutLe32(size, uint32_t(audioBytes));
    Put(size, 4);
    std::fseek(output, 0, SEEK_END);
  }
  // Buffered bytes may only fail to reach the output here, so the flush counts towards the result.
  return std::fflush(output) == 0 && !failed;
}

}  // namespace tenvora::tools
