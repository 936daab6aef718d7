// WAV files for tenvora-gate: RIFF WAVE with PCM or extensible PCM audio of 8, 16 or 24 bits
// in one or two channels. Read and written in one pass, so they may be pipes; memory stays
// bounded whatever the length of the audio (only the metadata chunks are held).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tenvora::tools {

// A chunk other than "fmt " and "data", carried over as it stands.
struct Chunk {
  char id[4];
  std::vector<uint8_t> bytes;
};

struct WavFormat {
  std::vector<uint8_t> fmt;  // the "fmt " chunk as found (16 or more bytes)
  uint16_t tag = 0;          // 1 PCM, 0xFFFE extensible
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;

  uint32_t BytesPerSecond() const { return sampleRate * blockAlign; }
  // The largest magnitude a sample can have: 128, 32768 or 8388608.
  double FullScale() const { return double(1u << (bitsPerSample - 1)); }
};

// A failure with the message the tool prints.
struct WavError {
  std::string message;
};

class WavReader {
 public:
  explicit WavReader(std::FILE* input) : input(input) {}

  // Reads up to the audio data: the format and the chunks before the data. False with `error`
  // set when the file is not a WAV file the tool can handle.
  bool ReadHeader(WavError* error);
  // Reads up to `capacity` bytes of audio data; 0 at the end of the data. A data chunk cut
  // short by the end of the file sets `truncated`.
  size_t ReadAudio(uint8_t* buffer, size_t capacity);
  // After the audio: the chunks that follow it. False with `error` on a malformed chunk.
  bool ReadTrailer(WavError* error);

  const WavFormat& Format() const { return format; }
  const std::vector<Chunk>& Leading() const { return leading; }
  const std::vector<Chunk>& Trailing() const { return trailing; }
  // The declared data length, or 0 when unknown (a streamed file).
  uint64_t DeclaredAudioBytes() const { return streamed ? 0 : dataLeft + dataRead; }
  uint64_t AudioBytesRead() const { return dataRead; }
  bool Truncated() const { return truncated; }
  bool ReadFailed() const { return readFailed; }

 private:
  bool ReadChunk(Chunk* chunk, uint32_t size, WavError* error);
  bool ParseFormat(WavError* error);

  std::FILE* input;
  WavFormat format;
  std::vector<Chunk> leading, trailing;
  uint64_t dataLeft = 0;
  uint64_t dataRead = 0;
  bool streamed = false;
  bool dataPadded = false;
  bool truncated = false;
  bool readFailed = false;
};

class WavWriter {
 public:
  explicit WavWriter(std::FILE* output) : output(output) {}

  // The header: RIFF, the format chunk as read, the leading chunks, the data chunk's header.
  bool Begin(const WavFormat& format, const std::vector<Chunk>& leading);
  bool WriteAudio(const uint8_t* bytes, size_t length);
  // Ends the data (padding to an even length), appends the trailing chunks and, where the
  // output can seek, writes the real sizes into the header. A pipe keeps the streaming sizes.
  bool Finish(const std::vector<Chunk>& trailing);

  uint64_t AudioBytesWritten() const { return audioBytes; }

 private:
  bool Put(const void* bytes, size_t length);
  bool PutChunk(const Chunk& chunk);

  std::FILE* output;
  long dataSizeAt = -1;
  uint64_t riffBytes = 0;  // everything after the RIFF size field
  uint64_t audioBytes = 0;
  bool failed = false;
};

}  // namespace tenvora::tools
