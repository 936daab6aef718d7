// The tool's WAV writer where a run through the tool cannot easily go: outputs past the size a
// RIFF file can declare (with a small stand-in for the 4 GiB limit) and sinks that fail.
#include "tools/wav/wav_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/riff_builder.h"

namespace tenvora::tools {
namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::Get32;
using testing_support::Get64;
using testing_support::Patch32;
using testing_support::Put32;

WavFormat Stereo16() { return testing_support::PcmWavFormat(2, 8000, 16); }

// Reads `file` back with the tool's reader: its audio bytes, or the error.
std::string ReadBack(const Bytes& file, Bytes* audio, bool* rf64) {
  MemorySource source(file.data(), file.size());
  WavReader reader(source);
  WavError error;
  if (!reader.ReadHeader(&error)) return error.message;
  uint8_t buffer[4096];
  while (size_t got = reader.ReadAudio(buffer, sizeof buffer))
    audio->insert(audio->end(), buffer, buffer + got);
  *rf64 = reader.Rf64();
  return reader.Warnings().empty() ? "" : reader.Warnings()[0];
}

TEST(WavWriterTest, OutputsPastTheRiffLimitBecomeRf64) {
  const Bytes audio(6000, 0x11);
  const struct {
    const char* name;
    uint64_t expected;  // the reader's ExpectedAudioBytes()
    bool rewritable;
  } cases[] = {
      {"known length, file", 6000, true},
      {"known length, pipe", 6000, false},
      {"unknown length, file", unknownSize, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySink sink(c.rewritable);
    WavWriter writer(sink, /*riffLimit=*/4096);
    writer.Prepare(Stereo16(), {}, c.expected, 0, /*rf64=*/false);
    ASSERT_TRUE(writer.WriteAudio(audio.data(), 2000, 0));
    ASSERT_TRUE(writer.WriteAudio(audio.data() + 2000, 4000, 2000));
    std::vector<std::string> warnings;
    ASSERT_TRUE(writer.Finish({}, &warnings));
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(writer.Rf64Written());
    const Bytes& file = sink.bytes;
    ASSERT_GT(file.size(), 80u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RF64");
    EXPECT_EQ(Get32(file, 4), 0xFFFFFFFFu);
    EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 16), "ds64");
    EXPECT_EQ(Get64(file, 20), file.size() - 8) << "the RIFF size in ds64";
    EXPECT_EQ(Get64(file, 28), 6000u) << "the data size in ds64";
    EXPECT_EQ(Get64(file, 36), 1500u) << "frames";
    Bytes back;
    bool rf64 = false;
    EXPECT_EQ(ReadBack(file, &back, &rf64), "");
    EXPECT_TRUE(rf64);
    EXPECT_EQ(back, audio);
  }
}

TEST(WavWriterTest, AnRf64PipeOfUnknownLengthStreams) {
  // An RF64 input read from a pipe of streaming sizes, written to a pipe: ds64 holds the
  // streaming sizes (all ones), and the output reads back to its end.
  MemorySink sink(/*rewritable=*/false);
  WavWriter writer(sink);
  writer.Prepare(Stereo16(), {}, unknownSize, 0, /*rf64=*/true);
  const Bytes audio(3000, 0x33);
  ASSERT_TRUE(writer.WriteAudio(audio.data(), audio.size(), unknownSize));
  std::vector<std::string> warnings;
  ASSERT_TRUE(writer.Finish({}, &warnings));
  EXPECT_EQ(Get64(sink.bytes, 28), ~uint64_t(0));
  Bytes back;
  bool rf64 = false;
  EXPECT_EQ(ReadBack(sink.bytes, &back, &rf64),
            "data size in the header is a placeholder; read to the end");
  EXPECT_TRUE(rf64);
  EXPECT_EQ(back, audio);
}

// A pipe's header may promise more audio than comes (it ends early): an output that became
// RF64 only for that promise is a RIFF file again once the sizes are written, as the same
// input read from a file gives.
TEST(WavWriterTest, RiffAgainWhereAPromisedLengthDidNotCome) {
  MemorySink sink;
  WavWriter writer(sink, 4096);
  writer.Prepare(Stereo16(), {}, 6000, 0, /*rf64=*/false);
  const Bytes audio(1000, 0x44);
  ASSERT_TRUE(writer.WriteAudio(audio.data(), audio.size(), 0));
  std::vector<std::string> warnings;
  ASSERT_TRUE(writer.Finish({}, &warnings));
  EXPECT_FALSE(writer.Rf64Written());
  EXPECT_EQ(std::string(sink.bytes.begin(), sink.bytes.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(sink.bytes.begin() + 12, sink.bytes.begin() + 16), "JUNK")
      << "the ds64 chunk, now padding";
  EXPECT_EQ(Get32(sink.bytes, 4), sink.bytes.size() - 8);
  Bytes back;
  bool rf64 = true;
  EXPECT_EQ(ReadBack(sink.bytes, &back, &rf64), "");
  EXPECT_FALSE(rf64);
  EXPECT_EQ(back, audio);
}

TEST(WavWriterTest, UnderTheLimitStaysRiffWithExactSizes) {
  const Bytes audio(3000, 0x22);
  for (bool rewritable : {true, false}) {
    SCOPED_TRACE(rewritable ? "file" : "pipe");
    MemorySink sink(rewritable);
    WavWriter writer(sink, 4096);
    writer.Prepare(Stereo16(), {}, 3400, 0, false);
    ASSERT_TRUE(writer.WriteAudio(audio.data(), audio.size(), 400));  // the gate dropped 400
    std::vector<std::string> warnings;
    ASSERT_TRUE(writer.Finish({}, &warnings));
    EXPECT_EQ(std::string(sink.bytes.begin(), sink.bytes.begin() + 4), "RIFF");
    EXPECT_EQ(Get32(sink.bytes, 4), sink.bytes.size() - 8);
    EXPECT_EQ(Get32(sink.bytes, 40), 3000u);
  }
}

TEST(WavWriterTest, TrailingChunksThatWouldPassTheLimitAreLeftOutAndSaidSo) {
  MemorySink sink(/*rewritable=*/false);
  WavWriter writer(sink, 4096);
  writer.Prepare(Stereo16(), {}, 4000, 0, false);
  const Bytes audio(4000, 1);
  ASSERT_TRUE(writer.WriteAudio(audio.data(), audio.size(), 0));
  Chunk big{{'L', 'I', 'S', 'T'}, 200, Bytes(200, 'x')};
  std::vector<std::string> warnings;
  ASSERT_TRUE(writer.Finish({big}, &warnings));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("\"LIST\" is left out"), std::string::npos) << warnings[0];
  EXPECT_EQ(Get32(sink.bytes, 4), sink.bytes.size() - 8) << "the sizes stay true";
}

TEST(WavWriterTest, NoPadByteWhereTheDataSizeIsNotTrue) {
  // A pipe whose header promised more audio than came (the input ended early), or that
  // streams: a reader takes what follows the audio for audio, so no pad byte follows it.
  for (uint64_t promised : {uint64_t(1001), unknownSize}) {
    SCOPED_TRACE(promised);
    MemorySink sink(/*rewritable=*/false);
    WavWriter writer(sink);
    WavFormat mono8 = Stereo16();
    mono8.channels = 1, mono8.bitsPerSample = 8, mono8.blockAlign = 1, mono8.byteRate = 8000;
    writer.Prepare(mono8, {}, promised, 0, false);
    const Bytes audio(999, 0x80);
    ASSERT_TRUE(writer.WriteAudio(audio.data(), audio.size(), 0));
    std::vector<std::string> warnings;
    ASSERT_TRUE(writer.Finish({}, &warnings));
    EXPECT_EQ(sink.bytes.size(), 44u + 999u);
  }
}

TEST(WavReaderTest, ADs64ChunkOutsideRf64IsNotCarriedOver) {
  // RIFF, a stray ds64 claiming other sizes, fmt, 8 bytes of data.
  Bytes file = {'R', 'I', 'F', 'F', 72,  0,   0,  0, 'W', 'A',
                'V', 'E', 'd', 's', '6', '4', 28, 0, 0,   0};
  file.resize(file.size() + 28, 0x55);
  const Bytes fmt = {'f', 'm',  't', ' ', 16, 0, 0,  0, 1,   0,   2,   0,   0x40, 0x1F, 0, 0,
                     0,   0x7D, 0,   0,   4,  0, 16, 0, 'd', 'a', 't', 'a', 8,    0,    0, 0};
  file.insert(file.end(), fmt.begin(), fmt.end());
  file.resize(file.size() + 8, 0x10);
  MemorySource source(file.data(), file.size());
  WavReader reader(source);
  WavError error;
  ASSERT_TRUE(reader.ReadHeader(&error)) << error.message;
  EXPECT_TRUE(reader.Leading().empty());
  EXPECT_FALSE(reader.Rf64());
  EXPECT_EQ(reader.ExpectedAudioBytes(), 8u);
}

// A file in memory that answers no read of more than `bound` bytes at a time: a reader or
// writer that holds a chunk whole asks for more.
class BoundedReads final : public ByteSource {
 public:
  BoundedReads(const Bytes& file, size_t bound) : file(file.data(), file.size()), bound(bound) {}
  size_t Read(void* bytes, size_t length) override { return file.Read(bytes, length); }
  bool Failed() const override { return false; }
  uint64_t Remaining() const override { return file.Remaining(); }
  bool CanReadAt() const override { return true; }
  bool ReadAt(uint64_t offset, void* bytes, size_t length) override {
    largest = std::max(largest, length);
    return length <= bound && file.ReadAt(offset, bytes, length);
  }
  size_t largest = 0;

 private:
  MemorySource file;
  const size_t bound;
};

// Chunks of a file, small or large, before or after the audio, stay in it: copied from it in
// pieces when written, also where the markers move (a trim at the start), never held whole.
TEST(WavWriterTest, AFilesChunksAreCopiedFromItNeverHeld) {
  Bytes file = {'R', 'I', 'F', 'F', 0,   0,   0,  0, 'W', 'A',
                'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0,   0};
  const WavFormat format = Stereo16();
  file.insert(file.end(), format.fmt.begin(), format.fmt.end());
  auto chunk = [&](const char* id, size_t size, uint8_t fill) {
    file.insert(file.end(), id, id + 4);
    Put32(file, uint32_t(size));
    const char* type = "INFO";
    file.insert(file.end(), type, type + 4);
    file.resize(file.size() + size - 4, fill);
  };
  chunk("LIST", 4 << 20, 'a');                                             // large
  for (int i = 0; i < 3000; ++i) chunk("LIST", 8, uint8_t('0' + i % 10));  // many small
  chunk("IXML", 3 << 20, 'b');
  const size_t audioAt = file.size() + 8;
  const Bytes audio(8000, 0x31);
  file.insert(file.end(), {'d', 'a', 't', 'a', 0x40, 0x1F, 0, 0});
  file.insert(file.end(), audio.begin(), audio.end());
  const size_t trailerAt = file.size();
  chunk("LIST", 5 << 20, 'c');
  chunk("IXML", 8, 'd');
  Patch32(file, 4, uint32_t(file.size() - 8));

  BoundedReads source(file, 1 << 20);
  WavReader reader(source);
  WavError error;
  ASSERT_TRUE(reader.ReadHeader(&error)) << error.message;
  MemorySink sink;
  WavWriter writer(sink);
  writer.Prepare(reader.Format(), reader.TakeLeading(), reader.ExpectedAudioBytes(),
                 reader.ExpectedTrailingBytes(), reader.Rf64(), &source);
  Bytes buffer(4000);
  ASSERT_EQ(reader.ReadAudio(buffer.data(), buffer.size()), 4000u);  // dropped by the gate
  ASSERT_EQ(reader.ReadAudio(buffer.data(), buffer.size()), 4000u);
  ASSERT_TRUE(writer.WriteAudio(buffer.data(), buffer.size(), 4000));
  ASSERT_TRUE(reader.ReadTrailer(&error)) << error.message;
  std::vector<std::string> warnings;
  ASSERT_TRUE(writer.Finish(reader.Trailing(), &warnings));
  EXPECT_LE(source.largest, size_t(1) << 20) << "no chunk is read whole";

  const Bytes& out = sink.bytes;
  const size_t outAudioAt = audioAt;  // the same chunks before the audio
  ASSERT_EQ(out.size(), file.size() - 4000);
  EXPECT_TRUE(std::equal(out.begin() + 12, out.begin() + long(outAudioAt) - 8, file.begin() + 12))
      << "every chunk before the audio, byte for byte";
  EXPECT_EQ(Bytes(out.begin() + long(outAudioAt), out.begin() + long(outAudioAt) + 4000),
            Bytes(audio.begin() + 4000, audio.end()));
  EXPECT_TRUE(
      std::equal(out.begin() + long(outAudioAt) + 4000, out.end(), file.begin() + long(trailerAt)))
      << "every chunk after the audio, byte for byte";
  EXPECT_EQ(Get32(out, 4), out.size() - 8);
}

// JUNK chunks among a file's chunks before the audio are left out of the output without
// splitting the run of chunks they are in: a million of them (more than the 64 MiB of
// bookkeeping the run may hold, were each a chunk of its own) cost no more than one.
TEST(WavReaderTest, JunkAmongAFilesChunksLeavesThemOneRun) {
  const WavFormat format = Stereo16();
  auto header = [&](Bytes* file) {
    *file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0};
    file->insert(file->end(), format.fmt.begin(), format.fmt.end());
  };
  Bytes file, expected;
  const Bytes list = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'};
  const Bytes junk = {'J', 'U', 'N', 'K', 3, 0, 0, 0, 0, 0, 0, 0};  // odd: padded
  const struct {
    const char* name;
    size_t pairs;
    bool junkFirst;
  } cases[] = {{"a million, each after a list", 1000000, false}, {"a few, one first", 3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    header(&file);
    header(&expected);
    if (c.junkFirst) file.insert(file.end(), junk.begin(), junk.end());
    for (size_t i = 0; i < c.pairs; ++i) {
      file.insert(file.end(), list.begin(), list.end());
      file.insert(file.end(), junk.begin(), junk.end());
      expected.insert(expected.end(), list.begin(), list.end());
    }
    const Bytes audio(8000, 0x31);
    for (Bytes* f : {&file, &expected}) {
      f->insert(f->end(), {'d', 'a', 't', 'a', 0x40, 0x1F, 0, 0});
      f->insert(f->end(), audio.begin(), audio.end());
      Patch32(*f, 4, uint32_t(f->size() - 8));
    }

    MemorySource source(file.data(), file.size());
    WavReader reader(source);
    WavError error;
    ASSERT_TRUE(reader.ReadHeader(&error)) << error.message;
    EXPECT_EQ(reader.Leading().size(), 1u);
    MemorySink sink;
    WavWriter writer(sink);
    writer.Prepare(reader.Format(), reader.TakeLeading(), reader.ExpectedAudioBytes(),
                   reader.ExpectedTrailingBytes(), reader.Rf64(), &source);
    Bytes buffer(8000);
    ASSERT_EQ(reader.ReadAudio(buffer.data(), buffer.size()), 8000u);
    ASSERT_TRUE(writer.WriteAudio(buffer.data(), buffer.size(), 0));
    ASSERT_TRUE(reader.ReadTrailer(&error)) << error.message;
    std::vector<std::string> warnings;
    ASSERT_TRUE(writer.Finish(reader.Trailing(), &warnings));
    EXPECT_TRUE(sink.bytes == expected) << "every list, no JUNK, the same sizes";
  }
}

// Fails every write after the first `good` bytes, as a full disk does.
class FailingSink final : public ByteSink {
 public:
  explicit FailingSink(size_t good) : good(good) {}
  bool Write(const void*, size_t length) override {
    if (length > good) return false;
    good -= length;
    return true;
  }
  bool CanRewrite() const override { return true; }
  bool Rewrite(uint64_t, const void*, size_t) override { return good > 0; }

 private:
  size_t good;
};

TEST(WavWriterTest, AFailedWriteFailsTheOutput) {
  const Bytes audio(1000, 3);
  for (size_t good : {size_t(0), size_t(20), size_t(44), size_t(500), size_t(1044)}) {
    SCOPED_TRACE(good);
    FailingSink sink(good);
    WavWriter writer(sink);
    writer.Prepare(Stereo16(), {}, 1000, 0, false);
    const bool wrote = writer.WriteAudio(audio.data(), audio.size(), 0);
    std::vector<std::string> warnings;
    EXPECT_FALSE(wrote && writer.Finish({}, &warnings));
    EXPECT_TRUE(writer.Failed());
    EXPECT_EQ(writer.AudioBytesWritten(), good >= 44 + 1000 ? 1000u : 0u)
        << "never counts audio the sink refused";
  }
}

TEST(BufferBytesTest, WholeFramesForEveryRateAndLength) {
  WavFormat format = Stereo16();
  format.bitsPerSample = 24;
  format.blockAlign = 6;
  for (uint32_t rate : {lowestSampleRate, 11025u, 44100u, highestSampleRate}) {
    for (uint32_t ms : {shortestBufferMs, 20u, longestBufferMs}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, " << ms << " ms");
      format.sampleRate = rate;
      const uint32_t bytes = BufferBytes(format, ms);
      EXPECT_EQ(bytes % 6, 0u);
      EXPECT_GE(bytes, 6u);
      EXPECT_EQ(bytes / 6, std::max<uint64_t>(1, uint64_t(rate) * ms / 1000));
    }
  }
}

// A pipe whose header was never finished (a short data size, more audio after it): the
// length is not known before the audio, so a piped output's header must not promise one.
TEST(WavReaderTest, APipeWithAnUnfinishedHeaderKnowsNoLengthBeforeItsAudio) {
  Bytes file = {'R', 'I', 'F', 'F', 0,   0,   0,  0x80, 'W', 'A',
                'V', 'E', 'f', 'm', 't', ' ', 16, 0,    0,   0};
  const WavFormat format = Stereo16();
  file.insert(file.end(), format.fmt.begin(), format.fmt.end());
  file.insert(file.end(), {'d', 'a', 't', 'a', 9, 0, 0, 0});
  for (int i = 0; i < 80; ++i) file.push_back(uint8_t(0x80 + i));
  MemorySource pipe(file.data(), file.size(), /*sizeKnown=*/false);
  WavReader reader(pipe);
  WavError error;
  ASSERT_TRUE(reader.ReadHeader(&error)) << error.message;
  EXPECT_EQ(reader.ExpectedAudioBytes(), unknownSize);
  Bytes audio(4096);
  audio.resize(reader.ReadAudio(audio.data(), audio.size()));
  EXPECT_EQ(audio.size(), 80u);
  EXPECT_EQ(reader.AudioBytesRead(), 80u);
}

}  // namespace
}  // namespace tenvora::tools
