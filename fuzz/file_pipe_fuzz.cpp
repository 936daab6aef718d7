// The same bytes read as a file and as a pipe give the same output: the tool's reader and
// writer run twice over arbitrary bytes, once from an input that can be read again and whose
// length is known (a file), once from one that can be neither (a pipe), each into a file. Both
// must refuse the input or both take it, and then the outputs hold the same format, the same
// audio, the same chunks in the same order and the same bytes after the RIFF body. The outputs
// are compared as a reader of WAV files sees them (not byte for byte: a pipe's output may
// reserve room for sizes a file's knows at once), by a parser of this file's own.
//
// Input: two bytes choose the buffer length in milliseconds and one the buffers the gate
// drops; the rest is the WAV file. FILE_PIPE_FUZZ_TRACE=1 prints what each run said.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "tools/wav/wav_file.h"

using namespace tenvora::tools;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t longestMs = 100;  // of the buffers tried

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t Le64(const uint8_t* p) { return Le32(p) | uint64_t(Le32(p + 4)) << 32; }

// What one run made of the input.
struct Outcome {
  bool headerRead = false, trailerRead = false;
  Bytes fmt, audio, after;                            // `after`: the bytes past the RIFF body
  std::vector<std::pair<std::string, Bytes>> chunks;  // JUNK, the writer's own padding, left out
  bool parsed = false;
};

// The output as a reader sees it: its RIFF (or RF64) body walked chunk by chunk.
void Parse(const Bytes& file, Outcome* outcome) {
  if (file.size() < 12) return;
  const bool rf64 = std::memcmp(file.data(), "RF64", 4) == 0;
  uint64_t riffEnd = uint64_t(Le32(&file[4])) + 8;
  uint64_t at = 12;
  bool first = true;
  bool audio = false;
  while (at + 8 <= file.size() && at + 8 <= riffEnd) {
    const std::string id(file.begin() + long(at), file.begin() + long(at) + 4);
    if (std::getenv("FILE_PIPE_FUZZ_TRACE") != nullptr)
      std::fprintf(stderr, "  chunk %s %u at %llu\n", id.c_str(), Le32(&file[at + 4]),
                   (unsigned long long)at);
    uint64_t size = Le32(&file[at + 4]);
    if (first && rf64) {  // RF64 says its sizes first
      Check(id == "ds64" && size >= 24 && at + 8 + 24 <= file.size());
      riffEnd = Le64(&file[at + 8]) + 8;
    }
    first = false;
    if (id == "data" && !audio && rf64 && size == 0xFFFFFFFFu) {
      size = Le64(&file[28]);  // ds64: the RIFF size at 20, the data size at 28
    }
    Check(at + 8 + size <= file.size());  // the writer's chunks are whole
    const Bytes bytes(file.begin() + long(at) + 8, file.begin() + long(at + 8 + size));
    if (id == "fmt ") {
      outcome->fmt = bytes;
    } else if (id == "data" && !audio) {  // the first; another is a chunk carried over
      outcome->audio = bytes;
      audio = true;
    } else if (id != "JUNK" && id != "ds64") {
      outcome->chunks.emplace_back(id, bytes);
    }
    at += 8 + size + size % 2;
  }
  Check(at == riffEnd);  // the sizes are true
  outcome->after.assign(file.begin() + long(std::min<uint64_t>(riffEnd, file.size())), file.end());
  outcome->parsed = true;
}

Outcome Run(const uint8_t* data, size_t size, bool file, uint32_t ms, uint64_t openAt) {
  Outcome outcome;
  MemorySource source(data, size, file);
  WavReader reader(source);
  WavError error;
  if (!(outcome.headerRead = reader.ReadHeader(&error))) return outcome;
  const WavFormat& format = reader.Format();
  MemorySink sink;
  WavWriter writer(sink);
  writer.Prepare(format, reader.TakeLeading(), reader.ExpectedAudioBytes(),
                 reader.ExpectedTrailingBytes(), reader.Rf64(), &source);
  // Room for the longest buffer of the highest rate, allocated once.
  static Bytes buffer(size_t(highestSampleRate) * mostChannels * 4 * longestMs / 1000);
  const uint32_t bufferBytes = BufferBytes(format, ms);
  Bytes passed;
  for (uint64_t index = 0;; ++index) {
    const uint64_t position = reader.AudioBytesRead();
    const size_t got = reader.ReadAudio(buffer.data(), bufferBytes);
    if (got == 0) break;
    if (index >= openAt) {
      Check(writer.WriteAudio(buffer.data(), got, position));
      passed.insert(passed.end(), buffer.data(), buffer.data() + got);
    }
  }
  if (!(outcome.trailerRead = reader.ReadTrailer(&error))) return outcome;
  std::vector<std::string> warnings;
  Check(writer.Finish(reader.Trailing(), &warnings, &reader.Tail()));
  if (std::getenv("FILE_PIPE_FUZZ_TRACE") != nullptr) {
    std::fprintf(stderr, "%s: %zu bytes passed, %zu written\n", file ? "file" : "pipe",
                 passed.size(), sink.bytes.size());
    for (const std::string& warning : warnings) std::fprintf(stderr, "  %s\n", warning.c_str());
    for (const std::string& warning : reader.Warnings()) {
      std::fprintf(stderr, "  %s\n", warning.c_str());
    }
  }
  Parse(sink.bytes, &outcome);
  Check(outcome.parsed);
  Check(outcome.audio == passed);
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint32_t ms = shortestBufferMs + (uint32_t(data[0]) << 8 | data[1]) % longestMs;
  const uint64_t openAt = data[2] % 8;
  data += 3;
  size -= 3;
  const Outcome file = Run(data, size, true, ms, openAt);
  const Outcome pipe = Run(data, size, false, ms, openAt);
  Check(file.headerRead == pipe.headerRead);
  Check(file.trailerRead == pipe.trailerRead);
  Check(file.fmt == pipe.fmt);
  Check(file.audio == pipe.audio);
  Check(file.chunks == pipe.chunks);
  Check(file.after == pipe.after);
  return 0;
}
