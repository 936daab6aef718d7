// The tool's path from a WAV header to the graph's buffers and back to a WAV file, on
// arbitrary bytes: the header read and checked, the buffer length and sample times derived
// from it for any buffer length the command line accepts, the audio read in those buffers and
// written out, and the output read back. A clear error or a faithful copy, never a crash.
//
// Input: two bytes choose the buffer length in milliseconds and one how the output behaves
// (a file or a pipe, where the gate opens); the rest is the WAV file. Everything stays in
// memory and the buffers are allocated once.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz/check.h"
#include "tools/wav/stand_in.h"
#include "tools/wav/wav_file.h"

using namespace tenvora::tools;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint32_t ms = shortestBufferMs + (uint32_t(data[0]) << 8 | data[1]) % longestBufferMs;
  const uint8_t mode = data[2];
  const bool rewritable = (mode & 1) != 0;
  const bool sizeKnown = (mode & 2) != 0;
  const uint64_t openAt = mode >> 2;  // buffers the gate drops
  data += 3;
  size -= 3;

  MemorySource source(data, size, sizeKnown);
  WavReader reader(source);
  WavError error;
  if (!reader.ReadHeader(&error)) {
    Check(!error.message.empty());  // a refusal always says why
    return 0;
  }
  const WavFormat& format = reader.Format();
  Check(format.channels >= 1 && format.channels <= mostChannels);
  switch (format.encoding) {
    case WavEncoding::pcm: Check(format.bitsPerSample >= 1 && format.bitsPerSample <= 64); break;
    case WavEncoding::floatingPoint:
      Check(format.bitsPerSample == 32 || format.bitsPerSample == 64);
      break;
    default: Check(format.bitsPerSample == 8);
  }
  // What the gate measures is a format the filter takes, frame for frame.
  StandIn standIn(format);
  const WavFormat& gate = standIn.Gate();
  Check(gate.channels == 1 || gate.channels == 2);
  Check(gate.bitsPerSample == 8 || gate.bitsPerSample == 16 || gate.bitsPerSample == 24);
  Check(gate.blockAlign == gate.channels * gate.bitsPerSample / 8);
  Check(format.sampleRate >= lowestSampleRate && format.sampleRate <= highestSampleRate);
  Check(format.blockAlign == format.channels * format.SampleBytes());

  // The buffer length the source asks its allocator for: exact, whole frames, a LONG.
  const uint32_t bufferBytes = BufferBytes(format, ms);
  const uint64_t frames = uint64_t(format.sampleRate) * ms / 1000;
  Check(bufferBytes == (frames == 0 ? 1 : frames) * format.blockAlign);
  Check(bufferBytes <= uint32_t(INT32_MAX));

  MemorySink sink(rewritable);
  WavWriter writer(sink, 0xFFFFFFFFu);
  writer.Prepare(format, reader.TakeLeading(), reader.ExpectedAudioBytes(),
                 reader.ExpectedTrailingBytes(), reader.Rf64(), &source);
  // Room for the longest buffer of the highest rate, allocated once.
  static std::vector<uint8_t> buffer(size_t(highestSampleRate) * mostChannels * 4 *
                                     longestBufferMs / 1000);
  static std::vector<uint8_t> measured(size_t(highestSampleRate) * 6 * longestBufferMs / 1000);
  std::vector<uint8_t> passed;
  int64_t lastStop = 0;
  for (uint64_t index = 0;; ++index) {
    const uint64_t position = reader.AudioBytesRead();
    const size_t got = reader.ReadAudio(buffer.data(), bufferBytes);
    if (got == 0) break;
    Check(got % format.blockAlign == 0 && got <= bufferBytes);
    if (NeedsStandIn(format)) {
      Check(standIn.Convert(buffer.data(), got, measured.data(), true) ==
            got / format.blockAlign * gate.blockAlign);
    }
    const int64_t start = AudioTime(position, format), stop = AudioTime(position + got, format);
    Check(start == lastStop && stop >= start);
    lastStop = stop;
    if (index >= openAt) {
      Check(writer.WriteAudio(buffer.data(), got, position));
      passed.insert(passed.end(), buffer.data(), buffer.data() + got);
    }
  }
  Check(reader.ExpectedAudioBytes() == unknownSize ||
        reader.AudioBytesRead() <= reader.ExpectedAudioBytes());
  if (!reader.ReadTrailer(&error)) {
    Check(!error.message.empty());
    return 0;
  }
  std::vector<std::string> warnings;
  Check(writer.Finish(reader.Trailing(), &warnings));
  Check(writer.AudioBytesWritten() == passed.size());

  // The output reads back as the same format and the audio passed.
  MemorySource back(sink.bytes.data(), sink.bytes.size());
  WavReader again(back);
  Check(again.ReadHeader(&error));
  Check(again.Format().fmt == format.fmt);
  std::vector<uint8_t> audio;
  while (size_t got = again.ReadAudio(buffer.data(), buffer.size())) {
    audio.insert(audio.end(), buffer.data(), buffer.data() + got);
  }
  // Only a pipe whose header went out before a pipe's input showed more audio than it declared
  // (a header that was never finished) may hold less, and says so: then the first of it.
  const bool promisedLess = std::any_of(
      warnings.begin(), warnings.end(),
      [](const std::string& warning) { return warning.find("the output's header declares") == 0; });
  if (promisedLess) {
    Check(!rewritable && !sizeKnown && audio.size() <= passed.size() &&
          std::equal(audio.begin(), audio.end(), passed.begin()));
  } else {
    Check(audio == passed);
  }
  return 0;
}
