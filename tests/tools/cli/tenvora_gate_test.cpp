// tenvora-gate as a user runs it: on WAV files this test writes, through files and pipes,
// checking the audio written, the metadata carried over, the report and the exit status.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/riff_builder.h"
#include "tests/support/tool_folder.h"

namespace {

namespace fs = std::filesystem;
using tenvora::testing_support::AppendFrames;
using tenvora::testing_support::BareCutToolTest;
using tenvora::testing_support::BextChunk;
using tenvora::testing_support::Bytes;
using tenvora::testing_support::ChunkOf;
using tenvora::testing_support::Chunks;
using tenvora::testing_support::CueChunk;
using tenvora::testing_support::Get32;
using tenvora::testing_support::LabelledRegion;
using tenvora::testing_support::Patch32;
using tenvora::testing_support::Put16;
using tenvora::testing_support::Put32;
using tenvora::testing_support::PutChunk;
using tenvora::testing_support::PutId;
using tenvora::testing_support::SmplChunk;
using tenvora::testing_support::ToolRun;
using tenvora::testing_support::Wav;

class ToolTest : public BareCutToolTest {};

// 16-bit stereo at 8000 Hz: 20 ms buffers are 160 frames, 640 bytes.
Wav LeadInThenLoud(size_t quietFrames, int32_t loud = 5000) {
  Wav wav;
  AppendFrames(wav, quietFrames, 30);
  AppendFrames(wav, 500, loud);
  AppendFrames(wav, 300, 0);
  return wav;
}

TEST_F(ToolTest, TrimsAtTheBufferWhereTheAudioGetsLoud) {
  const Wav wav = LeadInThenLoud(837);  // loud from frame 837: inside the sixth buffer (800..959)
  Write("in.wav", wav.File());
  const ToolRun run = Tool("in.wav out.wav");
  ASSERT_EQ(run.status, 0) << run.err;
  const Bytes out = Read("out.wav");
  uint32_t declared = 0;
  const Bytes audio = ChunkOf(out, "data", &declared);
  EXPECT_EQ(audio, Bytes(wav.audio.begin() + 800 * 4, wav.audio.end()));
  EXPECT_EQ(declared, audio.size()) << "the real size in the header";
  EXPECT_EQ(uint32_t(out[4] | out[5] << 8 | out[6] << 16 | out[7] << 24), out.size() - 8);
  EXPECT_NE(run.out.find("ended at 0.100 s (byte 3200 of the audio data)"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("left 5000 (-16.3 dBFS), right 5000 (-16.3 dBFS)"), std::string::npos)
      << run.out;

  // Buffers of 50 ms (400 frames) move the cut to frame 800 as well; 10 ms to 830.
  ASSERT_EQ(Tool("--buffer-ms 10 in.wav fine.wav").status, 0);
  EXPECT_EQ(ChunkOf(Read("fine.wav"), "data"), Bytes(wav.audio.begin() + 800 * 4, wav.audio.end()));
  ASSERT_EQ(Tool("-b 1 in.wav finest.wav").status, 0);
  EXPECT_EQ(ChunkOf(Read("finest.wav"), "data"),
            Bytes(wav.audio.begin() + 832 * 4, wav.audio.end()));
}

// The tool is run in folders of files that are not ours: a file there named as a library it
// loads must not be loaded (an empty or relative entry of its library search path would).
TEST_F(ToolTest, LibrariesNamedInTheWorkingFolderAreNotLoaded) {
  const Bytes junk = {'n', 'o', 't', ' ', 'a', ' ', 'l', 'i', 'b', 'r', 'a', 'r', 'y'};
  for (const char* name :
       {"libtenvora-runtime.so", "libstdc++.so.6", "libgcc_s.so.1", "libm.so.6", "libc.so.6"})
    Write(name, junk);
  Write("in.wav", LeadInThenLoud(837).File());
  const ToolRun run = Tool("in.wav out.wav");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::exists(Path("out.wav")));
}

TEST_F(ToolTest, ThresholdInDecibelsPerFormat) {
  // Half of full scale is -6.0206 dBFS: a buffer at half scale opens the gate, one just below
  // it does not.
  for (uint16_t bits : {8, 16, 24}) {
    for (uint16_t channels : {1, 2}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, " << channels << " channels");
      const int32_t half = 1 << (bits - 2);
      Wav wav;
      wav.bits = bits;
      wav.channels = channels;
      AppendFrames(wav, 160, half - 1);
      AppendFrames(wav, 160, half);
      Write("in.wav", wav.File());
      const ToolRun run = Tool("--json -t -6.0206dB in.wav out.wav");
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_NE(run.out.find("\"threshold\": {\"peak\": " + std::to_string(half)),
                std::string::npos)
          << run.out;
      EXPECT_EQ(ChunkOf(Read("out.wav"), "data").size(), size_t(160) * channels * bits / 8);
      EXPECT_NE(run.out.find("\"gate_opened\": true"), std::string::npos);
    }
  }
}

TEST_F(ToolTest, ThresholdInSampleUnits) {
  Write("in.wav", LeadInThenLoud(160, 400).File());
  const ToolRun closed = Tool("-t 401 in.wav out.wav");
  ASSERT_EQ(closed.status, 4) << "a status of its own when the gate never opens";
  EXPECT_TRUE(ChunkOf(Read("out.wav"), "data").empty());
  EXPECT_NE(closed.out.find("never reached the threshold: out.wav holds no audio"),
            std::string::npos)
      << closed.out;
  uint32_t declared = 7;
  ChunkOf(Read("out.wav"), "data", &declared);
  EXPECT_EQ(declared, 0u) << "a new OUT is still a valid WAV with no audio";
  const ToolRun open = Tool("-t 400 in.wav out.wav");
  ASSERT_EQ(open.status, 0);
  EXPECT_EQ(ChunkOf(Read("out.wav"), "data").size(), size_t(800) * 4);
}

TEST_F(ToolTest, ARunThatFindsNoSoundReplacesNothing) {
  // A quiet take trimmed in place, as a folder loop does, and an existing OUT: both stay.
  Write("in.wav", LeadInThenLoud(160, 400).File());
  const Bytes take = Read("in.wav");
  Write("old.wav", LeadInThenLoud(0, 9000).File());
  const Bytes old = Read("old.wav");
  for (const char* arguments :
       {"-q -t 401 in.wav in.wav", "-t 401 in.wav old.wav", "--json -t 401 in.wav old.wav"}) {
    SCOPED_TRACE(arguments);
    const ToolRun run = Tool(arguments);
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(Read("in.wav"), take);
    EXPECT_EQ(Read("old.wav"), old);
  }
  const ToolRun quiet = Tool("-q -t 401 in.wav in.wav");
  EXPECT_EQ(quiet.out, "");
  EXPECT_NE(quiet.err.find("in.wav never reaches the threshold: in.wav is left as it was"),
            std::string::npos)
      << quiet.err;
  const ToolRun text = Tool("-t 401 in.wav old.wav");
  EXPECT_NE(text.out.find("old.wav is left as it was"), std::string::npos) << text.out;
  const ToolRun json = Tool("--json -t 401 in.wav old.wav");
  EXPECT_NE(json.out.find("\"output_left_as_it_was\": true"), std::string::npos) << json.out;
  // --allow-empty replaces it anyway, with a valid WAV that holds no audio.
  const ToolRun allowed = Tool("--allow-empty -t 401 in.wav old.wav");
  EXPECT_EQ(allowed.status, 4);
  uint32_t declared = 7;
  EXPECT_TRUE(ChunkOf(Read("old.wav"), "data", &declared).empty());
  EXPECT_EQ(declared, 0u);
}

TEST_F(ToolTest, ExtensiblePcmKeepsItsFormatChunk) {
  Wav wav;
  wav.extensible = true;
  wav.bits = 24;
  AppendFrames(wav, 400, 10);
  AppendFrames(wav, 400, 2000000);
  Write("in.wav", wav.File());
  const ToolRun run = Tool("-t -20dB in.wav out.wav");
  ASSERT_EQ(run.status, 0) << run.err;
  Wav expected = wav;
  expected.audio.assign(wav.audio.begin() + 320 * 6, wav.audio.end());
  EXPECT_EQ(Read("out.wav"), expected.File()) << "the 40-byte format chunk as it was";
  EXPECT_NE(run.out.find("24-bit stereo, 8000 Hz"), std::string::npos) << run.out;
}

TEST_F(ToolTest, MetadataChunksAreCarriedOverInPlace) {
  Wav wav = LeadInThenLoud(160);
  wav.before.push_back(
      {"LIST", Bytes{'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 3, 0, 0, 0, 'a', 'b', 'c', 0}});
  wav.after.push_back({"id3 ", Bytes{'I', 'D', '3', 1, 2}});
  Write("in.wav", wav.File());
  ASSERT_EQ(Tool("-q in.wav out.wav").status, 0);
  Wav expected = wav;
  expected.audio.assign(wav.audio.begin() + 160 * 4, wav.audio.end());
  EXPECT_EQ(Read("out.wav"), expected.File()) << "header, LIST, data, id3 chunk";
}

TEST_F(ToolTest, PipesInAndOut) {
  const Wav wav = LeadInThenLoud(320);
  Write("in.wav", wav.File());
  const ToolRun run = Tool("--json - - <in.wav", /*intoPipe=*/true);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("\"lead_in\": {\"seconds\": 0.04, \"bytes\": 1280}"), std::string::npos)
      << "the report goes to standard error when the audio goes out: " << run.err;
  const Bytes out(run.out.begin(), run.out.end());
  uint32_t declared = 0;
  EXPECT_EQ(ChunkOf(out, "data", &declared), Bytes(wav.audio.begin() + 320 * 4, wav.audio.end()));
  EXPECT_EQ(declared, wav.audio.size() - 320 * 4)
      << "the input's length is known, so the piped header holds the true size";
  // Input of unknown length (a pipe of streaming sizes): the piped output streams too.
  Bytes streamed = wav.File();
  Patch32(streamed, 4, 0xFFFFFFFF);
  Patch32(streamed, 40, 0xFFFFFFFF);
  Write("streamed.wav", streamed);
  const ToolRun again = Tool("-q - -", /*intoPipe=*/true, "streamed.wav");
  ASSERT_EQ(again.status, 0) << again.err;
  const Bytes out2(again.out.begin(), again.out.end());
  EXPECT_EQ(ChunkOf(out2, "data", &declared), Bytes(wav.audio.begin() + 320 * 4, wav.audio.end()));
  EXPECT_EQ(declared, 0xFFFFFFFFu) << "nothing knows the length: streaming sizes";
}

// Standard output redirected to a file is rewritten with the true sizes once they are known,
// at the output's own start: a file that held something before it keeps that. Opened for
// appending, it is no place to rewrite (a rewrite would land after the audio): its sizes stay
// the streaming ones and nothing follows the audio.
TEST_F(ToolTest, StandardOutputToAFileIsRewrittenAtItsOwnStartUnlessAppended) {
  const Wav wav = LeadInThenLoud(320);
  Bytes streamed = wav.File();
  Patch32(streamed, 4, 0xFFFFFFFF);
  Patch32(streamed, 40, 0xFFFFFFFF);
  Write("streamed.wav", streamed);
  const Bytes kept(wav.audio.begin() + 320 * 4, wav.audio.end());
  const std::string head = "HEAD";
  const struct {
    const char* name;
    const char* command;
    bool rewritten;
  } cases[] = {
      {"after what the file held", "{ printf HEAD; %s -q --keep 0 - -; } >out.bin", true},
      {"appended", "printf HEAD >out.bin && %s -q --keep 0 - - >>out.bin", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir / "out.bin");
    char command[200];
    std::snprintf(command, sizeof command, c.command, TENVORA_GATE);
    // Through a pipe, so that the tool cannot know the input's length before its end.
    ASSERT_EQ(Shell(std::string("cat streamed.wav | { ") + command + "; }"), 0);
    const Bytes file = Read("out.bin");
    ASSERT_GT(file.size(), head.size());
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), head) << "what came before is kept";
    const Bytes out(file.begin() + long(head.size()), file.end());
    uint32_t declared = 0;
    EXPECT_EQ(ChunkOf(out, "data", &declared), kept);
    if (c.rewritten) {
      EXPECT_EQ(declared, kept.size());
      EXPECT_EQ(Get32(out, 4), out.size() - 8);
    } else {
      EXPECT_EQ(declared, 0xFFFFFFFFu) << "the streaming sizes";
      EXPECT_EQ(Get32(out, 4), 0xFFFFFFFFu);
    }
  }
}

TEST_F(ToolTest, UnusableInputsGetAMessageAndStatus3) {
  Wav base = LeadInThenLoud(10);
  auto withFmt = [&](Bytes fmt) {
    Bytes body;
    PutId(body, "WAVE");
    PutChunk(body, "fmt ", fmt);
    PutChunk(body, "data", base.audio);
    Bytes file;
    PutId(file, "RIFF");
    Put32(file, uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
  };
  Wav halfFloat = base;
  halfFloat.tag = 3;
  halfFloat.bits = 16;
  Wav manyChannels = base;
  manyChannels.channels = 33;
  Wav wideBits = base;
  wideBits.bits = 72;
  wideBits.channels = 1;
  Wav adpcm = base;
  adpcm.tag = 2;
  adpcm.bits = 4;
  Bytes extensibleFloat = base.Fmt();
  extensibleFloat[0] = 0xFE, extensibleFloat[1] = 0xFF;
  Put16(extensibleFloat, 22), Put16(extensibleFloat, 16), Put32(extensibleFloat, 3);
  const uint8_t floatGuid[16] = {3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  extensibleFloat.insert(extensibleFloat.end(), floatGuid, floatGuid + 16);
  Bytes badAlign = base.Fmt();
  badAlign[12] = 3;
  Bytes noFormat;
  PutId(noFormat, "RIFF"), Put32(noFormat, 12), PutId(noFormat, "WAVE"),
      PutChunk(noFormat, "data", Bytes(4));
  Bytes hugeChunk;
  PutId(hugeChunk, "RIFF"), Put32(hugeChunk, 100), PutId(hugeChunk, "WAVE"),
      PutId(hugeChunk, "LIST"), Put32(hugeChunk, 1000);

  const struct {
    const char* name;
    Bytes file;
    const char* message;
  } cases[] = {
      {"empty file", {}, "empty input: not a WAV file"},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'},
       "not a WAV file"},
      {"16-bit float", halfFloat.File(), "unsupported audio: IEEE float, 16 bits, 2 channels"},
      {"33 channels", manyChannels.File(), "unsupported audio: PCM, 16 bits, 33 channels"},
      {"72 bits", wideBits.File(), "unsupported audio: PCM, 72 bits, 1 channel;"},
      {"ADPCM", adpcm.File(), "unsupported audio: ADPCM, 4 bits"},
      {"extensible 16-bit float", withFmt(extensibleFloat),
       "unsupported audio: extensible IEEE float, 16 bits, 2 channels"},
      {"short fmt", withFmt(Bytes(10)), "malformed \"fmt \" chunk: 10 bytes"},
      {"frame size that does not fit", withFmt(badAlign), "malformed wave format"},
      {"data before fmt", noFormat, "the \"data\" chunk comes before the \"fmt \" chunk"},
      {"chunk beyond the end", hugeChunk, "the file ends inside chunk \"LIST\": it declares 1000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("bad.wav", c.file);
    const ToolRun run = Tool("bad.wav out.wav");
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(Path("out.wav"))) << "nothing half-written is left";
  }
}

TEST_F(ToolTest, CommandLine) {
  EXPECT_EQ(Tool("").status, 2);
  EXPECT_EQ(Tool("--version").out, "tenvora-gate " TENVORA_VERSION "\n");
  EXPECT_NE(Tool("--help").out.find("usage: tenvora-gate"), std::string::npos);
  Write("in.wav", LeadInThenLoud(10).File());
  const struct {
    const char* arguments;
    const char* message;
  } errors[] = {
      {"-t loud in.wav out.wav", "threshold 'loud'"},
      {"-t 40dB in.wav out.wav", "threshold '40dB'"},
      {"-t 99999 in.wav out.wav", "beyond the peak of 32768 that 16-bit audio can reach"},
      {"-b 0 in.wav out.wav", "buffer length '0'"},
      {"--frobnicate in.wav out.wav", "unknown option --frobnicate"},
      {"in.wav out.wav third.wav", "expected IN.wav [OUT.wav]"},
      // Numbers are plain decimal, by the same rules for every option.
      {"-t 0x10 in.wav out.wav", "threshold '0x10'"},
      {"-t ' 5' in.wav out.wav", "threshold ' 5'"},
      {"-t 1e3 in.wav out.wav", "threshold '1e3'"},
      {"-t inf in.wav out.wav", "threshold 'inf'"},
      {"-t -nandB in.wav out.wav", "threshold '-nandB'"},
      {"-b +20 in.wav out.wav", "buffer length '+20'"},
      {"-b 0x14 in.wav out.wav", "buffer length '0x14'"},
      {"-b 20.0 in.wav out.wav", "buffer length '20.0'"},
      {"--json=yes in.wav out.wav", "option --json takes no value"},
      {"-qx in.wav out.wav", "unknown option -x"},
      {"in.wav -t", "-t needs a level"},
      {"--plot nodir/x.svg in.wav out.wav", "cannot write nodir/x.svg"},
      {"-- -q in.wav out.wav", "expected IN.wav [OUT.wav]"},
      {"--keep 60001 in.wav out.wav", "--keep '60001' is not a whole number of milliseconds"},
      {"--min-sound -5 in.wav out.wav", "--min-sound '-5'"},
      {"--min-sound=1.5 in.wav out.wav", "--min-sound '1.5'"},
      {"--end=yes in.wav out.wav", "option --end takes no value"},
      {"in.wav --keep", "--keep needs a length in milliseconds"},
  };
  for (const auto& e : errors) {
    SCOPED_TRACE(e.arguments);
    const ToolRun run = Tool(e.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(e.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(Path("out.wav"))) << "every option is checked before any file";
  }
}

TEST_F(ToolTest, OptionsAreReadAsGetoptReadsThem) {
  const Wav wav = LeadInThenLoud(837, -32768);  // a peak of full scale from frame 837
  Write("in.wav", wav.File());
  Write("-odd.wav", wav.File());
  const Bytes trimmed(wav.audio.begin() + 800 * 4, wav.audio.end());
  const struct {
    const char* arguments;
    const char* output;  // nullptr: analyse only
  } accepted[] = {
      {"-qn in.wav", nullptr},
      {"-nq in.wav", nullptr},
      {"-qt-30dB in.wav a.wav", "a.wav"},
      {"-t-30dB -q in.wav b.wav", "b.wav"},
      {"-t500 -b20 -q in.wav c.wav", "c.wav"},
      {"--threshold=+500 --buffer-ms=20 -q in.wav d.wav", "d.wav"},
      {"-q -t 32768 in.wav e.wav", "e.wav"},  // a peak in units at full scale
      {"-q -- -odd.wav f.wav", "f.wav"},      // after --, names that look like options
      {"-q in.wav -- g.wav", "g.wav"},
  };
  for (const auto& a : accepted) {
    SCOPED_TRACE(a.arguments);
    const ToolRun run = Tool(a.arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "") << "-q in every form";
    if (a.output != nullptr) {
      EXPECT_EQ(ChunkOf(Read(a.output), "data"), trimmed);
    }
  }
  EXPECT_EQ(Read("-odd.wav"), wav.File()) << "a name after -- is a file, and only read";
}

// A recorder that stopped before it rewrote its header leaves a data size of 0 or one that is
// too small, a RIFF size that does not reach past it, and the audio after it. (A RIFF size
// that accounts for the data chunk was finished: see WhatFollowsAFinishedFileIsNeverAudio.)
TEST_F(ToolTest, AHeaderThatWasNeverFinishedKeepsItsAudio) {
  const Wav wav = LeadInThenLoud(837);  // 1637 frames of 4 bytes: 6548 bytes of audio
  const Bytes trimmed(wav.audio.begin() + 800 * 4, wav.audio.end());
  constexpr size_t dataSizeAt = 40;  // RIFF, WAVE, a 16-byte "fmt " chunk, "data"
  const struct {
    uint32_t declared, riff;
  } headers[] = {
      {0, 36},     // the sizes of an empty file, written as the recording started
      {1000, 36},  // a data size brought up to date, the RIFF size not
      {4002, 0},
  };
  for (const auto& h : headers) {
    const uint32_t declared = h.declared;
    Bytes file = wav.File();
    Patch32(file, dataSizeAt, declared);
    Patch32(file, 4, h.riff);
    Write("in.wav", file);
    const struct {
      const char* name;
      std::string arguments, pipeIn, output;
    } runs[] = {
        {"a file", "in.wav out.wav", "", "out.wav"},
        {"a pipe", "- piped.wav", "in.wav", "piped.wav"},
        {"in place", "-q c.wav c.wav", "", "c.wav"},
    };
    for (const auto& r : runs) {
      SCOPED_TRACE(testing::Message() << "declared " << declared << ", " << r.name);
      Write("c.wav", file);
      const ToolRun run = Tool(r.arguments, false, r.pipeIn);
      ASSERT_EQ(run.status, 0) << run.err;
      uint32_t written = 0;
      EXPECT_EQ(ChunkOf(Read(r.output), "data", &written), trimmed);
      EXPECT_EQ(written, trimmed.size()) << "the output's header is true";
      if (r.pipeIn.empty() && r.output != "c.wav") {
        EXPECT_NE(run.out.find("declares " + std::to_string(declared) +
                               " bytes of audio, the file holds 6548 bytes: a header that was "
                               "never finished"),
                  std::string::npos)
            << run.out;
      }
    }
  }
}

TEST_F(ToolTest, WhatFollowsTheAudioIsAChunkPaddingOrNamed) {
  const Wav wav = LeadInThenLoud(837);
  const Bytes trimmed(wav.audio.begin() + 800 * 4, wav.audio.end());
  const struct {
    const char* name;
    Bytes tail;
    int inPlaceStatus;
    const char* warning;
  } cases[] = {
      {"zero padding", Bytes(100, 0), 0, "100 bytes of zero padding after the audio"},
      {"a few stray bytes", Bytes{'a', 'b', 'c'}, 3, "3 bytes after the audio are not a chunk"},
      {"a chunk, then stray bytes", Bytes{'L', 'I', 'S', 'T', 2, 0, 0, 0, 'x', 'y', 1, 2, 3}, 3,
       "3 bytes after the audio are not a chunk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = wav.File();
    file.insert(file.end(), c.tail.begin(), c.tail.end());
    Write("in.wav", file);
    for (const char* pipeIn : {"", "in.wav"}) {
      const ToolRun run = Tool(*pipeIn ? "- out.wav" : "in.wav out.wav", false, pipeIn);
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(ChunkOf(Read("out.wav"), "data"), trimmed) << "what follows is no audio";
      EXPECT_NE(run.out.find(c.warning), std::string::npos) << run.out;
    }
    // In place only where nothing is lost that was not accounted for.
    const ToolRun inPlace = Tool("-q in.wav in.wav");
    EXPECT_EQ(inPlace.status, c.inPlaceStatus) << inPlace.err;
    if (c.inPlaceStatus != 0) {
      EXPECT_EQ(Read("in.wav"), file) << "left as it was";
      EXPECT_NE(inPlace.err.find("neither audio nor a chunk"), std::string::npos) << inPlace.err;
    }
  }
}

// A header whose RIFF size accounts for its data chunk was finished: what follows the RIFF body
// is never audio, from a file or a pipe. Bytes that are not a chunk go to OUT as they stand
// after the output's RIFF body, and in place they refuse the run; zeros are padding.
TEST_F(ToolTest, WhatFollowsAFinishedFileIsNeverAudio) {
  const Wav wav = LeadInThenLoud(837);
  const Bytes trimmed(wav.audio.begin() + 800 * 4, wav.audio.end());
  Bytes id3v1 = {'T', 'A', 'G'};
  for (const char* field : {"Take one of the interview", "Tenvora", "Field recordings"}) {
    Bytes text(30, 0);
    std::copy(field, field + std::strlen(field), text.begin());
    id3v1.insert(id3v1.end(), text.begin(), text.end());
  }
  for (char c : std::string("2027")) id3v1.push_back(uint8_t(c));
  id3v1.resize(127, 0);
  id3v1.push_back(12);  // the genre
  Bytes id3v2 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 20, 'T', 'I', 'T', '2', 0, 0, 0, 10, 0, 0};
  for (char c : std::string("A take, a")) id3v2.push_back(uint8_t(c));
  id3v2.resize(30, 0);
  Bytes noise;
  uint32_t seed = 34;
  for (int i = 0; i < 333; ++i) noise.push_back(uint8_t((seed = seed * 1103515245 + 12345) >> 16));
  Bytes zerosThenData(100, 0);
  for (int i = 0; i < 200; ++i) zerosThenData.push_back(uint8_t(0x40 + i % 50));
  Bytes tooLong = {'L', 'I', 'S', 'T', 0xE8, 3, 0, 0};  // 1000 bytes declared, 20 follow
  tooLong.resize(28, 'x');
  const struct {
    const char* name;
    Bytes tail;
    const char* words;  // the report's, the same from a file and a pipe
  } cases[] = {
      {"an ID3v1 tag", id3v1, "128 bytes after the audio are not a chunk; carried over"},
      {"an ID3v2 block", id3v2, "30 bytes after the audio are not a chunk; carried over"},
      {"333 random bytes", noise, "333 bytes after the audio are not a chunk; carried over"},
      {"a cut-off chunk header", Bytes{'L', 'I', 'S', 'T', 0x10},
       "5 bytes after the audio are not a chunk; carried over"},
      {"a chunk larger than what is left", tooLong,
       "28 bytes after the audio are not a chunk; carried over"},
      {"100 zero bytes, then data", zerosThenData,
       "300 bytes after the audio are not a chunk; carried over"},
      {"5000 zero bytes", Bytes(5000, 0), "5000 bytes of zero padding after the audio; left out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool padding = std::all_of(c.tail.begin(), c.tail.end(), [](uint8_t b) { return !b; });
    const Bytes finished = wav.File();
    Bytes file = finished;
    file.insert(file.end(), c.tail.begin(), c.tail.end());
    Write("in.wav", file);
    std::string words[2];
    for (const bool pipe : {false, true}) {
      SCOPED_TRACE(pipe ? "from a pipe" : "from a file");
      const ToolRun run = Tool(pipe ? "- out.wav" : "in.wav out.wav", false, pipe ? "in.wav" : "");
      ASSERT_EQ(run.status, 0) << run.err;
      const Bytes out = Read("out.wav");
      uint32_t declared = 0;
      EXPECT_EQ(ChunkOf(out, "data", &declared), trimmed) << "no byte of the tail is audio";
      EXPECT_EQ(declared, trimmed.size());
      const size_t carried = padding ? 0 : c.tail.size();
      ASSERT_GE(out.size(), carried + 8);
      EXPECT_EQ(uint32_t(out[4] | out[5] << 8 | out[6] << 16 | uint32_t(out[7]) << 24),
                out.size() - carried - 8)
          << "the RIFF body ends where the tail begins";
      EXPECT_TRUE(std::equal(c.tail.end() - long(carried), c.tail.end(), out.end() - long(carried)))
          << "carried over as it stands";
      const size_t at = run.out.find(c.words);
      ASSERT_NE(at, std::string::npos) << run.out;
      words[pipe] = run.out.substr(run.out.rfind('\n', at) + 1,
                                   run.out.find('\n', at) - run.out.rfind('\n', at) - 1);
    }
    EXPECT_EQ(words[0], words[1]) << "a file and a pipe say the same";
    const ToolRun inPlace = Tool("-q in.wav in.wav");
    if (padding) {
      EXPECT_EQ(inPlace.status, 0) << inPlace.err;
      EXPECT_EQ(ChunkOf(Read("in.wav"), "data"), trimmed);
      EXPECT_EQ(Read("in.wav").size(), finished.size() - 800 * 4) << "the padding is left out";
    } else {
      EXPECT_EQ(inPlace.status, 3) << inPlace.err;
      EXPECT_EQ(Read("in.wav"), file) << "left as it was";
      EXPECT_NE(inPlace.err.find(std::to_string(c.tail.size()) +
                                 " bytes after the audio are neither audio nor a chunk"),
                std::string::npos)
          << inPlace.err;
    }
  }
}

TEST_F(ToolTest, MetadataIsCopiedFromAFileAndBoundedFromAPipe) {
  // 80 MiB of metadata: copied from a file as it stands, more than a pipe's run may hold.
  Wav wav = LeadInThenLoud(837);
  for (int i = 0; i < 5; ++i) wav.before.push_back({"LIST", Bytes(16 << 20, uint8_t('a' + i))});
  const Bytes file = wav.File();
  Write("in.wav", file);
  ASSERT_EQ(Tool("-q in.wav out.wav").status, 0);
  const Bytes out = Read("out.wav");
  const size_t audioAt = file.size() - wav.audio.size();
  const size_t compact = audioAt + wav.audio.size() - 800 * 4;
  ASSERT_GE(out.size(), compact);
  // A long input's copy may align the audio with the input's pages: a JUNK chunk before it.
  const size_t pad = out.size() - compact;
  if (pad > 0) {
    EXPECT_EQ(std::string(out.begin() + long(audioAt) - 8, out.begin() + long(audioAt) - 4),
              "JUNK");
    EXPECT_LT(pad, 4096u + 16);
  }
  EXPECT_TRUE(std::equal(out.begin() + 12, out.begin() + long(audioAt) - 8, file.begin() + 12))
      << "every chunk before the audio, byte for byte";
  EXPECT_TRUE(std::equal(out.end() - long(wav.audio.size() - 800 * 4), out.end(),
                         wav.audio.begin() + 800 * 4))
      << "the audio after the cut";
  const ToolRun piped = Tool("-q - piped.wav", false, "in.wav");
  EXPECT_EQ(piped.status, 3);
  EXPECT_NE(piped.err.find("the metadata passes the 64 MiB that tenvora-gate holds from an "
                           "input it cannot read again"),
            std::string::npos)
      << piped.err;
  EXPECT_FALSE(fs::exists(Path("piped.wav")));
}

// Chunks cost nothing from a file however many they are: 1.2 million of 8 bytes (more than
// the 64 MiB a pipe's run may hold, counted with their bookkeeping) are carried byte for byte,
// before and after the audio; from a pipe the bound stays and the message names it.
TEST_F(ToolTest, MillionsOfSmallChunksAreCarriedFromAFile) {
  const Wav wav = LeadInThenLoud(837);
  Bytes many;
  for (uint32_t i = 0; i < 1200000; ++i) {
    PutChunk(many, i % 3 == 0 ? "IXML" : "LIST", Bytes{'I', 'N', 'F', 'O', 0, 0, 0, uint8_t(i)});
  }
  Bytes file = wav.File();
  constexpr size_t afterFmt = 36;  // RIFF, WAVE, a 16-byte "fmt " chunk
  file.insert(file.begin() + afterFmt, many.begin(), many.end());
  file.insert(file.end(), many.begin(), many.begin() + 16 * 1000);
  Patch32(file, 4, uint32_t(file.size() - 8));
  Write("in.wav", file);
  const ToolRun run = Tool("-q in.wav out.wav");
  ASSERT_EQ(run.status, 0) << run.err;
  const Bytes out = Read("out.wav");
  // A copy inside the system may align the audio with the input's blocks: a JUNK chunk.
  ASSERT_GE(out.size(), file.size() - 800 * 4);
  EXPECT_LT(out.size(), file.size() - 800 * 4 + 4096 + 16);
  EXPECT_TRUE(
      std::equal(out.begin() + afterFmt, out.begin() + long(afterFmt + many.size()), many.begin()))
      << "every chunk before the audio, byte for byte";
  EXPECT_TRUE(std::equal(out.end() - 16 * 1000, out.end(), many.begin())) << "every chunk after it";
  EXPECT_EQ(ChunkOf(out, "data"), Bytes(wav.audio.begin() + 800 * 4, wav.audio.end()));
  const ToolRun piped = Tool("-q - piped.wav", false, "in.wav");
  EXPECT_EQ(piped.status, 3);
  EXPECT_NE(piped.err.find("the metadata passes the 64 MiB that tenvora-gate holds from an "
                           "input it cannot read again (a pipe)"),
            std::string::npos)
      << piped.err;
}

TEST_F(ToolTest, NamesReachTheReportAsValidTextAndJson) {
  Write("in.wav", LeadInThenLoud(837).File());
  fs::copy_file(Path("in.wav"), Path("take\xff\x1b[2J.wav"));
  const ToolRun json = Tool("--json -n 'take\xff\x1b[2J.wav'");
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"input\": \"take\\ufffd\\u001b[2J.wav\""), std::string::npos)
      << json.out;
  EXPECT_EQ(json.out.find('\xff'), std::string::npos) << "valid UTF-8";
  const ToolRun text = Tool("-n 'take\xff\x1b[2J.wav'");
  EXPECT_NE(text.out.find("take\xff\\x1b[2J.wav"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find('\x1b'), std::string::npos)
      << "no control character reaches the terminal";
  // A name that spells an escape shows apart from the character it names.
  fs::copy_file(Path("in.wav"), Path("take\\x1b.wav"));
  const ToolRun spelled = Tool("-n 'take\\x1b.wav'");
  EXPECT_NE(spelled.out.find("take\\\\x1b.wav"), std::string::npos) << spelled.out;
}

TEST_F(ToolTest, OddLengthAudioIsPaddedAndSizedRight) {
  Wav wav;
  wav.channels = 1;
  wav.bits = 8;
  AppendFrames(wav, 161, 100);  // 161 bytes of audio
  Write("in.wav", wav.File());
  ASSERT_EQ(Tool("-q -t 1 in.wav out.wav").status, 0);
  EXPECT_EQ(Read("out.wav"), wav.File()) << "passed whole, padding byte included";
  // The pad byte is passed over before the chunks that follow, from a file and a pipe.
  wav.after = {{"LIST", Bytes(6, 'l')}};
  Write("in.wav", wav.File());
  for (const char* pipeIn : {"", "in.wav"}) {
    SCOPED_TRACE(*pipeIn ? "pipe" : "file");
    const ToolRun run = Tool(*pipeIn ? "-t 1 - out.wav" : "-t 1 in.wav out.wav", false, pipeIn);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Read("out.wav"), wav.File());
    EXPECT_EQ(run.out.find("warning"), std::string::npos) << run.out;
  }
}

TEST_F(ToolTest, InPlaceTrimmingReplacesTheInputWithTheCompleteResult) {
  const Wav wav = LeadInThenLoud(400000);  // 1.6 MB: larger than the tool's stream buffers
  Write("song.wav", wav.File());
  fs::permissions(Path("song.wav"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(Tool("-q song.wav song.wav").status, 0);
  EXPECT_EQ(fs::status(Path("song.wav")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
      << "the result keeps the file's permissions";
  Wav expected = wav;
  expected.audio.assign(wav.audio.begin() + 400000 * 4, wav.audio.end());
  EXPECT_EQ(Read("song.wav"), expected.File());
  EXPECT_EQ(Listing(),
            (std::vector<std::string>{"song.wav", "status.txt", "stderr.txt", "stdout.txt"}));
  // Through a symbolic link the link stays and its target is trimmed.
  Write("target.wav", wav.File());
  fs::create_symlink("target.wav", Path("link.wav"));
  ASSERT_EQ(Tool("-q link.wav link.wav").status, 0);
  EXPECT_TRUE(fs::is_symlink(Path("link.wav")));
  EXPECT_EQ(Read("target.wav"), expected.File());
}

TEST_F(ToolTest, AnExistingOutputSurvivesEveryFailure) {
  Write("in.wav", LeadInThenLoud(200).File());
  Bytes notWav(100, 'x');
  Write("bad.wav", notWav);
  fs::create_directory(Path("folder"));
  const Bytes precious = {'k', 'e', 'e', 'p', ' ', 'm', 'e'};
  Tool("--version");  // the files a run's shell leaves
  const struct {
    const char* arguments;
    int status;
  } failures[] = {
      {"bad.wav out.wav", 3},
      {"no-such.wav out.wav", 3},
      {"folder out.wav", 3},
      {"-t 99999 in.wav out.wav", 2},
      {"-t nonsense in.wav out.wav", 2},
      {"--frobnicate in.wav out.wav", 2},
      {"-b 5000 no-such.wav out.wav", 2},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.arguments);
    Write("out.wav", precious);
    const auto before = Listing();
    EXPECT_EQ(Tool(f.arguments).status, f.status);
    EXPECT_EQ(Read("out.wav"), precious) << "OUT byte for byte as it was";
    EXPECT_EQ(Listing(), before);
  }
}

TEST_F(ToolTest, ADeviceOutputIsWrittenInPlaceAndItsFailureReported) {
  Write("in.wav", LeadInThenLoud(160).File());  // a few kilobytes: fits any write buffer
  for (const char* device : {"/dev/full", "full-node"}) {
    SCOPED_TRACE(device);
    if (std::string(device) == "full-node" &&
        std::system(("mknod '" + Path("full-node") + "' c 1 7 2>/dev/null").c_str()) != 0) {
      continue;  // making device nodes needs privileges
    }
    const ToolRun run = Tool(std::string("in.wav ") + device);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("kept"), std::string::npos) << "no report of bytes never written";
    const fs::path node = device[0] == '/' ? fs::path(device) : dir / device;
    EXPECT_TRUE(fs::is_character_file(node)) << "the device is never removed";
  }
  // Standard output on a full device.
  const int full = std::system(
      ("cd '" + dir.string() + "' && " + TENVORA_GATE + " in.wav - >/dev/full 2>full.txt").c_str());
  EXPECT_EQ(WEXITSTATUS(full), 1);
  EXPECT_EQ(Text("full.txt"), "tenvora-gate: cannot write -: No space left on device\n");
  // A named pipe is written as it is and stays a named pipe.
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  const int piped = std::system(("cd '" + dir.string() + "' && { " + TENVORA_GATE +
                                 " -q --keep 0 in.wav fifo & cat fifo >from-fifo.wav; wait $!; }")
                                    .c_str());
  EXPECT_EQ(WEXITSTATUS(piped), 0);
  EXPECT_TRUE(fs::is_fifo(Path("fifo")));
  uint32_t declared = 0;
  EXPECT_EQ(ChunkOf(Read("from-fifo.wav"), "data", &declared).size(), size_t(800) * 4);
  EXPECT_EQ(declared, 800u * 4);
}

TEST_F(ToolTest, AFullFilesystemFailsTheRunAndKeepsTheOldOutput) {
  // A 64 KiB filesystem of our own, where user namespaces allow one.
  Write("in.wav", LeadInThenLoud(40000).File());  // 160 KB
  Write("keep.wav", Bytes(1000, 7));
  fs::create_directory(Path("small"));
  const std::string script =
      "mount -t tmpfs -o size=64k tmpfs small || exit 77; cp keep.wav small/out.wav; " +
      std::string(TENVORA_GATE) +
      " -t 0 in.wav small/out.wav >out.txt 2>err.txt; echo $? >code.txt; "
      "cmp -s keep.wav small/out.wav && echo same >cmp.txt; ls -A small >ls.txt";
  const int status = std::system(
      ("cd '" + dir.string() + "' && unshare -rm sh -c '" + script + "' 2>/dev/null").c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  EXPECT_EQ(Text("code.txt"), "1\n");
  EXPECT_NE(Text("err.txt").find("No space left on device"), std::string::npos) << Text("err.txt");
  EXPECT_EQ(Text("cmp.txt"), "same\n") << "the old OUT byte for byte";
  EXPECT_EQ(Text("ls.txt"), "out.wav\n") << "the temporary file is gone";
  EXPECT_EQ(Text("out.txt"), "");
}

// Whether process `pid` has a file in `dir` open.
bool HoldsAFileIn(pid_t pid, const fs::path& dir) {
  std::error_code error;
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& fd : fs::directory_iterator(fds, error)) {
    const std::string target = fs::read_symlink(fd.path(), error).string();
    if (target.rfind(dir.string() + "/", 0) == 0) return true;
  }
  return false;
}

// Starts the tool trimming its standard input, a pipe, into out.wav in `dir`; answers its
// process, and the pipe's end to write to in `writeEnd` (-1 and -1 where either failed).
pid_t StartOnAPipe(const fs::path& dir, int* writeEnd) {
  int fds[2];
  *writeEnd = -1;
  if (::pipe(fds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(fds[0], 0);
    ::close(fds[0]);
    ::close(fds[1]);
    if (::chdir(dir.c_str()) != 0) ::_exit(99);
    ::execl(TENVORA_GATE, TENVORA_GATE, "-q", "-", "out.wav", static_cast<char*>(nullptr));
    ::_exit(98);
  }
  ::close(fds[0]);
  if (child < 0) {
    ::close(fds[1]);
    return -1;
  }
  *writeEnd = fds[1];
  return child;
}

// Runs the tool reading from a pipe that delivers the header and some audio and then stalls,
// sends it `signal` and answers its exit status.
int StopWhileReadingAStalledPipe(const fs::path& dir, const Bytes& start, int signal) {
  int input = -1;
  const pid_t child = StartOnAPipe(dir, &input);
  if (child < 0) return -1;
  if (::write(input, start.data(), start.size()) != ssize_t(start.size())) return -1;
  // Wait until the run is under way: it holds its result open in OUT's folder (a file with
  // no name, or a named temporary one).
  for (int i = 0; i < 1000 && !HoldsAFileIn(child, dir); ++i) ::usleep(5000);
  ::usleep(50000);  // into the stalled read
  ::kill(child, signal);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(input);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

// The threads of process `pid`, and whether one of them waits in a read of its standard input.
size_t ThreadsOf(pid_t pid, bool* readingInput) {
  std::error_code error;
  size_t threads = 0;
  *readingInput = false;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    ++threads;
    std::ifstream syscall(task.path() / "syscall");
    std::string number, fd;
    syscall >> number >> fd;
    if (number == "0" && fd == "0x0") *readingInput = true;  // read(0, ...)
  }
  return threads;
}

// A single run that has nothing to do while its stream runs streams on its own thread: reading
// a pipe that stalls in the audio, the process is one thread, that one in the read.
TEST_F(ToolTest, ASingleRunStreamsOnItsMainThread) {
  const Bytes file = LeadInThenLoud(2000).File();
  constexpr size_t header = 44;
  int input = -1;
  const pid_t child = StartOnAPipe(dir, &input);
  ASSERT_GT(child, 0);
  // The header first: once it is read, OUT is open beside the run.
  ASSERT_EQ(::write(input, file.data(), header), ssize_t(header));
  for (int i = 0; i < 1000 && !HoldsAFileIn(child, dir); ++i) ::usleep(5000);
  // Then some of the audio, which only the stream reads, and the stream waits for the rest.
  const size_t some = (file.size() - header) / 2;
  ASSERT_EQ(::write(input, file.data() + header, some), ssize_t(some));
  bool reading = false;
  size_t threads = 0;
  for (int i = 0; i < 1000 && !reading; ++i) {
    ::usleep(5000);
    threads = ThreadsOf(child, &reading);
  }
  EXPECT_TRUE(reading) << "the run never waited for the rest of the audio";
  EXPECT_EQ(threads, 1u) << "a thread was started for the stream";
  const size_t rest = file.size() - header - some;
  EXPECT_EQ(::write(input, file.data() + header + some, rest), ssize_t(rest));
  ::close(input);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  Write("in.wav", file);
  fixedOptions.clear();
  ASSERT_EQ(Tool("-q in.wav file.wav").status, 0);
  EXPECT_EQ(Read("out.wav"), Read("file.wav")) << "what a run over the file writes";
}

TEST_F(ToolTest, SignalsStopTheRunAndLeaveTheOutputAsItWas) {
  Bytes start = LeadInThenLoud(100).File();
  Patch32(start, 40, 0x7FFFF000);  // the rest of the audio never comes
  // SIGKILL cannot be handled: the result had no name yet, so nothing is left all the same.
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGKILL}) {
    SCOPED_TRACE(signal);
    Write("out.wav", Bytes{'o', 'l', 'd'});
    const auto before = Listing();
    EXPECT_EQ(StopWhileReadingAStalledPipe(dir, start, signal),
              signal == SIGKILL ? 1000 + SIGKILL : 128 + signal);
    EXPECT_EQ(Read("out.wav"), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(Listing(), before) << "no temporary file left";
  }
  // A reader that goes away: the tool just stops.
  Write("long.wav", LeadInThenLoud(200000).File());
  const int status =
      std::system(("cd '" + dir.string() + "' && { " + TENVORA_GATE +
                   " -t 0 long.wav - 2>err.txt; echo $? >code.txt; } | head -c 10 >/dev/null")
                      .c_str());
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Text("code.txt"), std::to_string(128 + SIGPIPE) + "\n");
  EXPECT_EQ(Text("err.txt"), "");
}

TEST_F(ToolTest, AStopAfterTheCommitReportsTheRunAsDone) {
  // A named pipe as the picture holds the run after OUT is in place, until a reader comes.
  const Wav wav = LeadInThenLoud(800);
  Write("in.wav", wav.File());
  Write("out.wav", Bytes{'o', 'l', 'd'});
  ASSERT_EQ(::mkfifo(Path("plot.svg").c_str(), 0600), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(dir.c_str()) != 0 || !std::freopen("err.txt", "w", stderr)) ::_exit(99);
    ::execl(TENVORA_GATE, TENVORA_GATE, "-q", "--keep", "0", "--plot", "plot.svg", "in.wav",
            "out.wav", static_cast<char*>(nullptr));
    ::_exit(98);
  }
  for (int i = 0; i < 2000 && Read("out.wav").size() <= 3; ++i) ::usleep(5000);
  ::kill(child, SIGTERM);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Text("err.txt"), "tenvora-gate: stopped; the output is complete\n");
  Wav expected = wav;
  expected.audio.erase(expected.audio.begin(), expected.audio.begin() + 800 * 4);
  EXPECT_EQ(Read("out.wav"), expected.File());
  EXPECT_EQ(Listing(), (std::vector<std::string>{"err.txt", "in.wav", "out.wav", "plot.svg"}));

  // The report's reader gone before the report (SIGPIPE once OUT is in place): done as well.
  Write("out.wav", Bytes{'o', 'l', 'd'});
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);  // no reader, from the start
  const pid_t reported = ::fork();
  if (reported == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[1]);
    if (::chdir(dir.c_str()) != 0) ::_exit(99);
    ::execl(TENVORA_GATE, TENVORA_GATE, "--keep", "0", "in.wav", "out.wav",
            static_cast<char*>(nullptr));
    ::_exit(98);
  }
  ::close(fds[1]);
  ::waitpid(reported, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Read("out.wav"), expected.File());
}

TEST_F(ToolTest, AFileSizeLimitFailsTheRunWithAMessage) {
  Write("in.wav", LeadInThenLoud(40000).File());  // 160 KB
  Write("out.wav", Bytes{'o', 'l', 'd'});
  Tool("--version");  // the files a run's shell leaves
  const auto before = Listing();
  // A few tens of KiB at most per file, in the shell: past it the write fails instead of SIGXFSZ
  // ending the tool without a word.
  const ToolRun run = Tool("-q -t 0 in.wav out.wav", false, "", "ulimit -f 64;");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "tenvora-gate: cannot write out.wav: File too large\n");
  EXPECT_EQ(Read("out.wav"), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(Listing(), before) << "no temporary file left";
}

// In a folder that every user may write to (sticky, as /tmp), another user's link, file or FIFO
// may be a trap: a link to a file of ours for us to replace, a file or a FIFO of theirs to get
// the recording. All are refused, as the shell's `>` refuses them where Linux protects such
// folders; our own link there is followed, and so is another user's link in a folder that is
// not shared.
TEST_F(ToolTest, AnotherUsersLinkFileOrFifoInASharedFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  Write("in.wav", LeadInThenLoud(837).File());
  const Bytes precious = LeadInThenLoud(400, 7000).File();  // a take of ours the trap leads to
  Write("precious.wav", precious);
  ASSERT_EQ(
      Shell("mkdir shared && chmod 1777 shared && "
            "ln -s ../precious.wav shared/trap.wav && chown -h 65534:65534 shared/trap.wav && "
            "mkfifo shared/pipe.wav && chown 65534:65534 shared/pipe.wav && "
            "echo theirs >shared/theirs.wav && chown 65534:65534 shared/theirs.wav && "
            "ln -s ../mine.wav shared/mine.wav && "
            "ln -s theirs.wav private.wav && chown -h 65534:65534 private.wav"),
      0);
  for (const char* arguments : {"in.wav shared/trap.wav", "--in-place shared/trap.wav"}) {
    const ToolRun run = Tool(arguments);
    EXPECT_NE(run.status, 0) << arguments;
    EXPECT_NE(run.err.find("Permission denied"), std::string::npos) << run.err;
    EXPECT_EQ(Read("precious.wav"), precious) << arguments;
  }
  // A write into the FIFO would wait for a reader until the timeout's status 124.
  const ToolRun fifo = Tool("in.wav shared/pipe.wav", false, "", "timeout 20 ");
  EXPECT_EQ(fifo.status, 1) << fifo.err;
  EXPECT_NE(fifo.err.find("Permission denied"), std::string::npos) << fifo.err;
  const ToolRun theirs = Tool("in.wav shared/theirs.wav");
  EXPECT_EQ(theirs.status, 1) << theirs.err;
  EXPECT_NE(theirs.err.find("Permission denied"), std::string::npos) << theirs.err;
  EXPECT_EQ(Text("shared/theirs.wav"), "theirs\n");

  EXPECT_EQ(Tool("in.wav shared/mine.wav").status, 0);
  EXPECT_TRUE(fs::is_regular_file(Path("mine.wav")));
  EXPECT_EQ(Tool("in.wav shared/ours.wav").status, 0);
  EXPECT_EQ(Tool("in.wav shared/ours.wav").status, 0) << "our own file there, replaced";
  EXPECT_EQ(Tool("in.wav private.wav").status, 0);
  EXPECT_TRUE(fs::is_regular_file(Path("theirs.wav")));
}

// To a user who is not root, root's link or FIFO in another user's sticky shared folder is
// another user's entry like any other, and refused as such.
TEST_F(ToolTest, RootsEntryInASharedFolderIsAnotherUsersToAUserWhoIsNotRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "running the tool as another user needs root";
  Write("in.wav", LeadInThenLoud(837).File());
  const Bytes precious = LeadInThenLoud(400, 7000).File();
  // Where the link leads, a take that user could replace if the tool followed it.
  ASSERT_EQ(Shell("mkdir victim && chmod 777 victim"), 0);
  Write("victim/precious.wav", precious);
  ASSERT_EQ(Shell("chmod 755 . && chmod 644 in.wav && chmod 666 victim/precious.wav && "
                  "mkdir shared && chmod 1777 shared && chown 1234:1234 shared && "
                  "ln -s ../victim/precious.wav shared/trap.wav && mkfifo -m 666 shared/pipe.wav"),
            0);
  // The tool as user 65534; a write into the FIFO would wait for a reader until the timeout.
  const std::string asAnotherUser =
      "timeout 20 setpriv --reuid=65534 --regid=65534 --clear-groups ";
  for (const char* output : {"shared/trap.wav", "shared/pipe.wav"}) {
    SCOPED_TRACE(output);
    const ToolRun run = Tool(std::string("in.wav ") + output, false, "", asAnotherUser);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("Permission denied"), std::string::npos) << run.err;
    EXPECT_EQ(Read("victim/precious.wav"), precious);
  }
  const ToolRun ours = Tool("in.wav shared/ours.wav", false, "", asAnotherUser);
  EXPECT_EQ(ours.status, 0) << "the user's own file there: " << ours.err;
}

TEST_F(ToolTest, AReadOnlyOutputIsReplacedOnlyWhenForced) {
  const Wav wav = LeadInThenLoud(160);
  Write("in.wav", wav.File());
  Write("out.wav", Bytes{'o', 'l', 'd'});
  fs::permissions(Path("out.wav"), fs::perms::owner_read | fs::perms::others_read);
  const ToolRun refused = Tool("-q in.wav out.wav");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "tenvora-gate: cannot write out.wav: the file is read-only (--force replaces it)\n");
  EXPECT_EQ(Read("out.wav"), (Bytes{'o', 'l', 'd'}));
  ASSERT_EQ(Tool("-q --force in.wav out.wav").status, 0);
  EXPECT_NE(Read("out.wav"), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(fs::status(Path("out.wav")).permissions(),
            fs::perms::owner_read | fs::perms::others_read);
  // A dangling link as OUT: its target is created, the link stays.
  fs::create_symlink("made.wav", Path("link.wav"));
  ASSERT_EQ(Tool("-q in.wav link.wav").status, 0);
  EXPECT_TRUE(fs::is_symlink(Path("link.wav")));
  EXPECT_EQ(Read("made.wav"), Read("out.wav"));
}

TEST_F(ToolTest, AnInputThatChangesWhileItIsReadIsAReadFailureOfIn) {
  // OUT is a named pipe, which the tool opens once IN is open: until this test reads it, the
  // tool can write no more than the pipe holds (64 KiB), so the input changes well before the
  // tool reaches the end, whether the gate is still closed or already open.
  struct Case {
    const char* name;
    size_t quietFrames;  // 4 bytes each, before 1 MiB frames of sound
    bool throughStandardInput;
    bool append;  // written to rather than cut to 512 KiB
    const char* message;
  } cases[] = {
      {"mapped, the gate open from the start", 0, false, false,
       "cannot read in.wav: in.wav changed while it was read"},
      {"mapped, cut inside the lead-in", 1 << 19, false, false,
       "cannot read in.wav: in.wav changed while it was read"},
      {"read from standard input, written to", 0, true, true,
       "cannot read -: - changed while it was read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Wav wav = LeadInThenLoud(c.quietFrames);
    AppendFrames(wav, 1 << 20, 5000);
    Write("in.wav", wav.File());
    fs::remove(Path("out.fifo"));
    ASSERT_EQ(::mkfifo(Path("out.fifo").c_str(), 0600), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      if (::chdir(dir.c_str()) != 0 || !std::freopen("err.txt", "w", stderr)) ::_exit(99);
      if (c.throughStandardInput && !std::freopen("in.wav", "rb", stdin)) ::_exit(97);
      const char* threshold = c.quietFrames == 0 ? "0" : "1000";
      ::execl(TENVORA_GATE, TENVORA_GATE, "-q", "-t", threshold,
              c.throughStandardInput ? "-" : "in.wav", "out.fifo", static_cast<char*>(nullptr));
      ::_exit(98);
    }
    std::ifstream fifo(Path("out.fifo"), std::ios::binary);  // waits for the tool to open it
    if (c.append) {
      std::ofstream(Path("in.wav"), std::ios::binary | std::ios::app) << "more";
    } else {
      fs::resize_file(Path("in.wav"), 1 << 19);
    }
    const Bytes got(std::istreambuf_iterator<char>(fifo), {});
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(Text("err.txt"), "tenvora-gate: " + std::string(c.message) + "\n");
  }
}

TEST_F(ToolTest, AFileOfProcIsReadToItsEndNotTakenAsEmpty) {
  // /proc's files say they hold 0 bytes; read to the end, this one is text, not a WAV file.
  const ToolRun run = Tool("/proc/self/status out.wav");
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err.find("empty input"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("not a WAV file"), std::string::npos) << run.err;
}

TEST_F(ToolTest, PlaceholderSizesMeanToTheEndOfTheStream) {
  const Wav wav = LeadInThenLoud(160);
  const Bytes expected(wav.audio.begin() + 160 * 4, wav.audio.end());
  constexpr uint32_t placeholders[] = {0x7FFFF000, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
  for (uint32_t size : placeholders) {
    for (bool throughPipe : {false, true}) {
      SCOPED_TRACE(testing::Message() << std::hex << size << (throughPipe ? " pipe" : " file"));
      Bytes file = wav.File();
      Patch32(file, 4, size);
      Patch32(file, 40, size);
      Write("in.wav", file);
      const ToolRun run = throughPipe ? Tool("- out.wav", false, "in.wav") : Tool("in.wav out.wav");
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_NE(
          run.out.find("warning:    data size in the header is a placeholder; read to the end"),
          std::string::npos)
          << run.out;
      uint32_t declared = 0;
      EXPECT_EQ(ChunkOf(Read("out.wav"), "data", &declared), expected);
      EXPECT_EQ(declared, expected.size());
    }
  }
}

TEST_F(ToolTest, AFileThatEndsEarlyIsProcessedAsFarAsItGoes) {
  const Wav wav = LeadInThenLoud(160);
  const struct {
    const char* name;
    size_t cut;  // bytes of audio missing at the end
    const char* warning;
    size_t kept;  // audio bytes in the output
  } cases[] = {
      {"whole frames missing", 400,
       "the data chunk declares 3840 bytes of audio, the file holds 3440", 3440 - 640},
      {"a frame cut in half", 401, "its last 3 bytes are dropped", 3436 - 640},
      {"larger than what follows", 0, "", 3840 - 640},
  };
  for (const auto& c : cases) {
    for (bool throughPipe : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (throughPipe ? " pipe" : " file"));
      Bytes file = wav.File();
      file.resize(file.size() - c.cut);
      if (c.cut == 0) Patch32(file, 40, 100000);  // declares far more than follows
      Write("in.wav", file);
      const ToolRun run =
          throughPipe ? Tool("--json - out.wav", false, "in.wav") : Tool("--json in.wav out.wav");
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_NE(run.out.find(c.cut == 0 ? "declares 100000 bytes of audio, the file holds 3840"
                                        : c.warning),
                std::string::npos)
          << run.out;
      uint32_t declared = 0;
      const Bytes audio = ChunkOf(Read("out.wav"), "data", &declared);
      EXPECT_EQ(audio.size(), c.kept);
      EXPECT_EQ(declared, c.kept);
    }
    // A file into a pipe: the header goes out once the audio is there, with what is there.
    SCOPED_TRACE(testing::Message() << c.name << " file into a pipe");
    const ToolRun piped = Tool("--json in.wav -", /*intoPipe=*/true);
    ASSERT_EQ(piped.status, 0) << piped.err;
    uint32_t declared = 0;
    const Bytes out(piped.out.begin(), piped.out.end());
    EXPECT_EQ(ChunkOf(out, "data", &declared).size(), c.kept);
    EXPECT_EQ(declared, c.kept) << "the header declares the audio actually present";
  }
}

TEST_F(ToolTest, TrailingChunksFollowAnExactlySizedDataChunkInAPipe) {
  Wav wav = LeadInThenLoud(160);
  wav.after.push_back(
      {"LIST", Bytes{'I', 'N', 'F', 'O', 'I', 'C', 'M', 'T', 2, 0, 0, 0, 'h', 'i'}});
  wav.after.push_back({"id3 ", Bytes{'I', 'D', '3', 4, 0}});
  Write("in.wav", wav.File());
  Wav expected = wav;
  expected.audio.assign(wav.audio.begin() + 160 * 4, wav.audio.end());
  for (bool inputThroughPipe : {false, true}) {
    SCOPED_TRACE(inputThroughPipe ? "pipe to pipe" : "file to pipe");
    const ToolRun run =
        inputThroughPipe ? Tool("-q - -", true, "in.wav") : Tool("-q in.wav -", true);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Bytes(run.out.begin(), run.out.end()), expected.File());
  }
}

TEST_F(ToolTest, FactChunkCountsTheOutputsFrames) {
  Wav wav = LeadInThenLoud(160);
  Bytes fact;
  Put32(fact, uint32_t(wav.audio.size() / 4));
  wav.before.push_back({"fact", fact});
  Write("in.wav", wav.File());
  Wav expected = wav;
  expected.audio.assign(wav.audio.begin() + 160 * 4, wav.audio.end());
  expected.before[0].second.clear();
  Put32(expected.before[0].second, 800);
  ASSERT_EQ(Tool("-q in.wav out.wav").status, 0);
  EXPECT_EQ(Read("out.wav"), expected.File());
  const ToolRun piped = Tool("-q in.wav -", true);
  EXPECT_EQ(Bytes(piped.out.begin(), piped.out.end()), expected.File());
}

TEST_F(ToolTest, ThresholdsAreNeverLooserThanAsked) {
  // 8 bits: dither of 1 then audio at 20. -40 dB is 1.28 units, so the gate needs 2.
  Wav wav;
  wav.bits = 8;
  wav.channels = 1;
  AppendFrames(wav, 800, 1);
  AppendFrames(wav, 800, 20);
  Write("in.wav", wav.File());
  const ToolRun run = Tool("in.wav out.wav");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("threshold:  2 (-36.1 dBFS)"), std::string::npos) << run.out;
  EXPECT_EQ(ChunkOf(Read("out.wav"), "data").size(), 800u) << "the dither is trimmed";
  // Percent of full scale, rounded up the same way.
  const struct {
    const char* level;
    int units;
  } levels[] = {{"1%", 2}, {"0.5%", 1}, {"50%", 64}, {"100%", 128}, {"-6.0206dB", 64}};
  for (const auto& l : levels) {
    SCOPED_TRACE(l.level);
    const ToolRun json = Tool(std::string("--json -n -t ") + l.level + " in.wav");
    ASSERT_EQ(json.status, l.units <= 20 ? 0 : 4) << "4: the audio at 20 never opens the gate";
    EXPECT_NE(json.out.find("\"threshold\": {\"peak\": " + std::to_string(l.units) + ","),
              std::string::npos)
        << json.out;
  }
}

TEST_F(ToolTest, ThresholdZeroReportsTheGateOpenFromTheStart) {
  Write("in.wav", LeadInThenLoud(160).File());
  const ToolRun text = Tool("-t 0 in.wav out.wav");
  ASSERT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("lead-in:    none (0.000 s)"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("never reached"), std::string::npos) << text.out;
  const ToolRun json = Tool("--json -t 0% in.wav out.wav");
  EXPECT_NE(json.out.find("\"gate_opened\": true, \"open_from_start\": true, \"lead_in\": "
                          "{\"seconds\": 0, \"bytes\": 0}"),
            std::string::npos)
      << json.out;
  EXPECT_EQ(ChunkOf(Read("out.wav"), "data").size(), size_t(960) * 4);
}

TEST_F(ToolTest, HeaderValuesAreCheckedBeforeUse) {
  Wav base = LeadInThenLoud(10);
  const struct {
    const char* name;
    size_t at;  // offset in the file of the field patched
    uint32_t value;
    bool wide;  // 32 bits, else 16
    const char* message;
  } cases[] = {
      {"rate 2^28", 24, 1u << 28, true, "sample rate 268435456 Hz is outside 1..768000 Hz"},
      {"rate 2^30", 24, 1u << 30, true, "sample rate 1073741824 Hz"},
      {"rate 2^32-1", 24, 0xFFFFFFFF, true, "sample rate 4294967295 Hz"},
      {"rate 0", 24, 0, true, "sample rate 0 Hz"},
      {"rate 768001", 24, 768001, true, "sample rate 768001 Hz"},
      {"block align 0", 32, 0, false, "block align 0 does not fit 2 channels of 16 bits"},
      {"block align 65535", 32, 65535, false, "block align 65535"},
      {"byte rate", 28, 12345, true, "byte rate 12345 does not fit 8000 Hz of 4-byte frames"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = base.File();
    if (c.wide) {
      Patch32(file, c.at, c.value);
    } else {
      file[c.at] = uint8_t(c.value), file[c.at + 1] = uint8_t(c.value >> 8);
    }
    Write("bad.wav", file);
    const ToolRun run = Tool("-b 2000 bad.wav out.wav");
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  // The highest rate with the longest buffers runs.
  Wav fast;
  fast.rate = 768000;
  fast.bits = 24;
  AppendFrames(fast, 100, 0);
  AppendFrames(fast, 100, 1 << 22);
  Write("fast.wav", fast.File());
  const ToolRun run = Tool("-q -b 2000 fast.wav out.wav");
  EXPECT_EQ(run.status, 0) << run.err;
}

TEST_F(ToolTest, ExitCodesAsDocumented) {
  fs::create_directory(Path("folder"));
  const struct {
    const char* arguments;
    int status;
    const char* message;
  } cases[] = {
      {"no-such.wav out.wav", 3, "cannot read no-such.wav: No such file or directory"},
      {"folder out.wav", 3, "cannot read folder: Is a directory"},
      {"-b 0 no-such.wav out.wav", 2, "buffer length '0'"},
      {"-t loud no-such.wav out.wav", 2, "threshold 'loud'"},
      {"-t 200% no-such.wav out.wav", 2, "threshold '200%'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ToolRun run = Tool(c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

TEST_F(ToolTest, OtherContainersAreNamed) {
  const std::string sox = "sox -q -n -r 8000 -c 1 -b 16 ";
  const std::string ffmpeg = "ffmpeg -v error -f lavfi -i sine=duration=0.1 ";
  const struct {
    const char* file;
    std::string make;  // the command that writes it
    const char* message;
  } cases[] = {
      {"x.aiff", sox + "x.aiff synth 0.1 sine 440", "an AIFF file"},
      {"x.aifc", sox + "x.aifc synth 0.1 sine 440", "an AIFF-C file"},
      {"x.w64", sox + "x.w64 synth 0.1 sine 440", "a Sony Wave64 file"},
      // Renamed .wav, as they are met: named all the same.
      {"flac.wav", ffmpeg + "-f flac flac.wav", "a FLAC file"},
      {"ogg.wav", ffmpeg + "-f ogg -c:a flac ogg.wav", "an Ogg file"},
      {"caf.wav", ffmpeg + "-f caf caf.wav", "a Core Audio (CAF) file"},
      {"mp3.wav", ffmpeg + "-f mp3 mp3.wav", "an MP3 file"},
      {"bare-mp3.wav", ffmpeg + "-f mp3 -id3v2_version 0 bare-mp3.wav", "an MP3 file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(std::system(("cd '" + dir.string() + "' && " + c.make).c_str()), 0);
    const ToolRun run = Tool(std::string(c.file) + " out.wav");
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

TEST_F(ToolTest, AnalyseOnlyWritesNothing) {
  Write("in.wav", LeadInThenLoud(837).File());
  Write("out.wav", Bytes{'o', 'l', 'd'});
  Tool("--version");  // the files a run's shell leaves
  const auto before = Listing();
  for (const char* arguments : {"in.wav", "--dry-run in.wav out.wav", "-n in.wav out.wav"}) {
    SCOPED_TRACE(arguments);
    const ToolRun run = Tool(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("ended at 0.100 s (byte 3200 of the audio data)"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("nothing written"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("left 5000 (-16.3 dBFS)"), std::string::npos) << run.out;
    EXPECT_EQ(Read("out.wav"), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(Listing(), before);
  }
}

// An RF64 file as producers write it: RF64, ds64 with the sizes, data of size 0xFFFFFFFF.
Bytes Rf64File(const Wav& wav) {
  Bytes body;
  PutId(body, "WAVE");
  Bytes ds64;
  const uint64_t riff = 4 + 36 + 24 + 8 + wav.audio.size();
  Put32(ds64, uint32_t(riff)), Put32(ds64, uint32_t(riff >> 32));
  Put32(ds64, uint32_t(wav.audio.size())), Put32(ds64, 0);
  Put32(ds64, uint32_t(wav.audio.size() / 4)), Put32(ds64, 0), Put32(ds64, 0);
  PutChunk(body, "ds64", ds64);
  PutChunk(body, "fmt ", wav.Fmt());
  PutId(body, "data");
  Put32(body, 0xFFFFFFFF);
  body.insert(body.end(), wav.audio.begin(), wav.audio.end());
  Bytes file;
  PutId(file, "RF64");
  Put32(file, 0xFFFFFFFF);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

TEST_F(ToolTest, Rf64InAndOut) {
  const Wav wav = LeadInThenLoud(160);
  Wav trimmed = wav;
  trimmed.audio.assign(wav.audio.begin() + 160 * 4, wav.audio.end());
  Write("in.wav", Rf64File(wav));
  for (bool intoPipe : {false, true}) {
    SCOPED_TRACE(intoPipe ? "pipe" : "file");
    const ToolRun run = intoPipe ? Tool("- -", true, "in.wav") : Tool("in.wav out.wav");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE((intoPipe ? run.err : run.out).find("written as RF64"), std::string::npos);
    EXPECT_EQ(intoPipe ? Bytes(run.out.begin(), run.out.end()) : Read("out.wav"),
              Rf64File(trimmed));
  }
  // And back: the tool reads what it wrote.
  ASSERT_EQ(Tool("-q -t 0 out.wav again.wav").status, 0);
  EXPECT_EQ(Read("again.wav"), Rf64File(trimmed));
}

// A regular file is read through a mapping that moves in windows of 4 MiB; a pipe is read.
// Both give the same output and status on files around the window's size, with frames that
// straddle its edges, trailing chunks, an early end, a frame cut at the end, and RF64.
TEST_F(ToolTest, AMappedFileAndAPipeGiveTheSameOutput) {
  constexpr size_t window = 4 << 20;
  enum Shape { kPlain, kTrailing, kEndsEarly, kCutFrame, kRf64 };
  constexpr struct {
    const char* name;
    uint16_t bits;
    size_t audioBytes;  // about; rounded down to whole frames
    Shape shape;
  } cases[] = {
      {"16-bit, just under a window", 16, window - 64, kPlain},
      {"16-bit, a window of audio", 16, window, kTrailing},
      {"24-bit, frames across the first edge", 24, window + 4096, kPlain},
      {"24-bit, two windows and odd frames, trailing chunks", 24, 2 * window + 6 * 37, kTrailing},
      {"16-bit, ends early past an edge", 16, window + 1000, kEndsEarly},
      {"24-bit, a frame cut at the end", 24, window + 600, kCutFrame},
      {"16-bit RF64 over two windows", 16, 2 * window + 400, kRf64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wav wav;
    wav.bits = c.bits;
    const size_t frameBytes = size_t(wav.channels * wav.bits / 8);
    AppendFrames(wav, 3000, 20);  // a quiet lead-in to drop
    for (size_t i = 0; wav.audio.size() + frameBytes <= c.audioBytes; ++i) {
      AppendFrames(wav, 1, (int32_t(i * 37 % 9000) + 500) << (wav.bits - 16));
    }
    if (c.shape == kTrailing) wav.after = {{"LIST", Bytes(101, 'l')}, {"id3 ", Bytes(8, 'i')}};
    Bytes file = c.shape == kRf64 ? Rf64File(wav) : wav.File();
    if (c.shape == kEndsEarly) file.resize(file.size() - 3000);
    if (c.shape == kCutFrame) {
      Patch32(file, 4, uint32_t(file.size() - 8 + 2));
      Patch32(file, 40, uint32_t(wav.audio.size() + 2));
      file.push_back(1), file.push_back(2);
    }
    Write("in.wav", file);
    const ToolRun mapped = Tool("--json in.wav mapped.wav");
    const ToolRun piped = Tool("--json - piped.wav", false, "in.wav");
    ASSERT_EQ(mapped.status, 0) << mapped.err;
    EXPECT_EQ(piped.status, mapped.status) << piped.err;
    const Bytes out = Read("mapped.wav");
    EXPECT_GT(out.size(), c.audioBytes / 2);
    EXPECT_TRUE(out == Read("piped.wav")) << "the outputs differ";
    const auto leadIn = [](const std::string& report) {
      const size_t at = report.find("\"lead_in\"");
      return at == std::string::npos ? std::string() : report.substr(at, 60);
    };
    EXPECT_FALSE(leadIn(mapped.out).empty());
    EXPECT_EQ(leadIn(mapped.out), leadIn(piped.out));
  }
}

// The frames [from, to) of a 16-bit stereo take.
Bytes Frames(const Wav& wav, size_t from, size_t to) {
  return Bytes(wav.audio.begin() + long(from * 4), wav.audio.begin() + long(to * 4));
}

// --keep: up to MS of the dropped lead-in before the opening buffer, whole frames, read again
// from a file and from the ring a pipe's source keeps.
TEST_F(ToolTest, KeepPutsAPreRollBeforeTheOpeningBuffer) {
  const Wav wav = LeadInThenLoud(837);  // the gate opens on the buffer at frame 800
  Write("in.wav", wav.File());
  constexpr struct {
    const char* name;
    uint32_t keepMs;
    size_t firstFrame;
  } cases[] = {
      {"no pre-roll", 0, 800},
      {"inside one buffer", 5, 760},
      {"across buffers", 47, 424},  // 47 ms = 376 frames
      {"longer than the lead-in", 1000, 0},
  };
  for (bool pipe : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (pipe ? ", from a pipe" : ", from a file"));
      const std::string keep = "--keep " + std::to_string(c.keepMs) + " ";
      const ToolRun run =
          pipe ? Tool(keep + "- out.wav", false, "in.wav") : Tool(keep + "in.wav out.wav");
      ASSERT_EQ(run.status, 0) << run.err;
      uint32_t declared = 0;
      const Bytes audio = ChunkOf(Read("out.wav"), "data", &declared);
      EXPECT_EQ(audio, Frames(wav, c.firstFrame, wav.audio.size() / 4));
      EXPECT_EQ(declared, audio.size());
      const size_t preRoll = (800 - c.firstFrame) * 4;
      if (c.keepMs > 0) {
        EXPECT_NE(run.out.find("(" + std::to_string(preRoll) +
                               " bytes) kept before the buffer that opened the gate at 0.100 s"),
                  std::string::npos)
            << run.out;
      }
      const ToolRun json = pipe ? Tool("--json " + keep + "- out.wav", false, "in.wav")
                                : Tool("--json " + keep + "in.wav out.wav");
      EXPECT_NE(
          json.out.find(c.keepMs == 0 ? "\"pre_roll\": null" : "\"pre_roll\": {\"seconds\": "),
          std::string::npos)
          << json.out;
      EXPECT_NE(json.out.find("\"lead_in\": {\"seconds\": "), std::string::npos);
      EXPECT_NE(json.out.find("\"bytes\": " + std::to_string(c.firstFrame * 4) + "}"),
                std::string::npos)
          << "the lead-in dropped is what comes before the pre-roll: " << json.out;
    }
  }
  // A piped output gets the same, with its size in the header.
  const ToolRun piped = Tool("-q --keep 5 - -", true, "in.wav");
  ASSERT_EQ(piped.status, 0) << piped.err;
  uint32_t declared = 0;
  EXPECT_EQ(ChunkOf(Bytes(piped.out.begin(), piped.out.end()), "data", &declared),
            Frames(wav, 760, wav.audio.size() / 4));
  EXPECT_EQ(declared, (wav.audio.size() / 4 - 760) * 4);
}

// --min-sound: bursts that fall below the threshold before MS go with the lead-in; the gate is
// closed again for what follows them.
// From a pipe the pre-roll is taken from a ring of the recent audio, which must hold it and
// all that passes while a sound is held to see whether it lasts: with --min-sound many buffers
// long the pipe's run gives what the file's does, and no message without a cause.
TEST_F(ToolTest, APipesRingHoldsThePreRollAndTheSoundHeldForMinSound) {
  Wav wav;
  AppendFrames(wav, 4000, 30);    // half a second of lead-in
  AppendFrames(wav, 8000, 5000);  // a second of sound
  AppendFrames(wav, 2000, 0);
  Write("in.wav", wav.File());
  const std::string options = "-q --keep 50 --min-sound 400 ";
  ASSERT_EQ(Tool(options + "in.wav fromfile.wav").status, 0);
  const ToolRun run = Tool(options + "- frompipe.wav", false, "in.wav");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const Bytes fromFile = Read("fromfile.wav");
  EXPECT_EQ(ChunkOf(fromFile, "data").size(), (8000 + 2000 + 400) * 4u) << "50 ms of pre-roll kept";
  EXPECT_EQ(Read("frompipe.wav"), fromFile);
}

TEST_F(ToolTest, MinSoundSkipsBurstsShorterThanItsLength) {
  // Buffers of 160 frames (20 ms); 100 ms is five of them. A click is a burst that 200 ms of
  // quiet follow (here 220 ms).
  auto take = [](int clicks, size_t soundFrames) {
    Wav wav;
    AppendFrames(wav, 800, 30);
    for (int i = 0; i < clicks; ++i) {
      AppendFrames(wav, 320, 9000);  // two buffers: 40 ms
      AppendFrames(wav, 1760, 30);
    }
    AppendFrames(wav, soundFrames, 5000);
    AppendFrames(wav, 320, 30);
    return wav;
  };
  constexpr struct {
    const char* name;
    int clicks;
    size_t soundFrames;
    int status;
    const char* skipped;
  } cases[] = {
      {"one click", 1, 1600, 0, "skipped:    1 sound shorter than 100 ms: at 0.100 s (0.040 s)"},
      {"two clicks", 2, 1600, 0,
       "skipped:    2 sounds shorter than 100 ms: at 0.100 s (0.040 s), 0.360 s (0.040 s)"},
      {"a sound that lasts exactly", 0, 800, 0, "skipped:    no sound shorter than 100 ms"},
      {"a sound one buffer short", 1, 640, 4,
       "skipped:    2 sounds shorter than 100 ms: at 0.100 s (0.040 s), 0.360 s (0.080 s)"},
  };
  for (bool pipe : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (pipe ? ", from a pipe" : ", from a file"));
      const Wav wav = take(c.clicks, c.soundFrames);
      Write("in.wav", wav.File());
      fs::remove(Path("out.wav"));
      const ToolRun run = pipe ? Tool("--min-sound 100 - out.wav", false, "in.wav")
                               : Tool("--min-sound 100 in.wav out.wav");
      ASSERT_EQ(run.status, c.status) << run.err << run.out;
      EXPECT_NE(run.out.find(c.skipped), std::string::npos) << run.out;
      const size_t soundAt = 800 + size_t(c.clicks) * 2080;
      const Bytes audio = ChunkOf(Read("out.wav"), "data");
      if (c.status == 0) {
        EXPECT_EQ(audio, Frames(wav, soundAt, wav.audio.size() / 4));
        EXPECT_NE(run.out.find("left 5000 (-16.3 dBFS)"), std::string::npos)
            << "the peaks of the buffer that opened the sound kept: " << run.out;
      } else {
        EXPECT_TRUE(audio.empty());
      }
      // Without it the first click opens the gate.
      ASSERT_EQ(Tool("-q in.wav plain.wav").status, 0);
      EXPECT_EQ(ChunkOf(Read("plain.wav"), "data").size(),
                (wav.audio.size() / 4 - (c.clicks > 0 ? 800 : soundAt)) * 4);
    }
  }
  // Together with --keep, the pre-roll reaches back into the lead-in (the click included).
  const Wav wav = take(1, 1600);
  Write("in.wav", wav.File());
  const ToolRun kept = Tool("--json --min-sound 100 --keep 100 in.wav out.wav");
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(ChunkOf(Read("out.wav"), "data"), Frames(wav, 2880 - 800, wav.audio.size() / 4));
  EXPECT_NE(kept.out.find("\"skipped\": {\"count\": 1, \"first\": [{\"seconds\": 0.04, "
                          "\"bytes\": 1280, \"at_seconds\": 0.1}]}"),
            std::string::npos)
      << kept.out;
  // An existing OUT stays when no sound lasts.
  Write("old.wav", wav.File());
  const Bytes old = Read("old.wav");
  EXPECT_EQ(Tool("-q --min-sound 1000 in.wav old.wav").status, 4);
  EXPECT_EQ(Read("old.wav"), old);
}
TEST_F(ToolTest, MinSoundHoldsAWordWhoseFirstSyllableDips) {
  // A click 250 ms into the lead-in (in the buffer from 240 ms), quiet for 700 ms after it, then a
  // word whose first syllable (60 ms) falls below the threshold for 80 ms before the rest of it:
  // the click is skipped, the word is kept from its first syllable on.
  struct Case {
    const char* name;
    size_t dipFrames;  // between the syllables
    size_t cutAt;      // where the output starts
    const char* skipped;
  } cases[] = {
      {"a dip of 80 ms", 640, 8000,
       "skipped:    1 sound shorter than 100 ms: at 0.240 s (0.020 s)"},
      {"a dip of 180 ms", 1440, 8000,
       "skipped:    1 sound shorter than 100 ms: at 0.240 s (0.020 s)"},
      // 200 ms of quiet after it: the first sound was a burst of its own.
      {"a pause of 200 ms", 1600, 8000 + 480 + 1600,
       "skipped:    2 sounds shorter than 100 ms: at 0.240 s (0.020 s), 1.000 s (0.060 s)"},
  };
  for (bool pipe : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (pipe ? ", from a pipe" : ", from a file"));
      Wav wav;
      AppendFrames(wav, 2000, 30);
      AppendFrames(wav, 8, 20000);  // 1 ms
      AppendFrames(wav, 5992, 30);
      AppendFrames(wav, 480, 6000);
      AppendFrames(wav, c.dipFrames, 100);
      AppendFrames(wav, 2400, 6000);
      AppendFrames(wav, 800, 30);
      Write("in.wav", wav.File());
      const ToolRun run = pipe ? Tool("--min-sound 100 - out.wav", false, "in.wav")
                               : Tool("--min-sound 100 in.wav out.wav");
      ASSERT_EQ(run.status, 0) << run.err << run.out;
      EXPECT_NE(run.out.find(c.skipped), std::string::npos) << run.out;
      EXPECT_TRUE(ChunkOf(Read("out.wav"), "data") == Frames(wav, c.cutAt, wav.audio.size() / 4))
          << ChunkOf(Read("out.wav"), "data").size() / 4 << " frames kept";
    }
  }
}

// --end: the output ends after the last buffer that reaches the threshold, plus --keep; quiet
// stretches between sounds stay.
TEST_F(ToolTest, EndTrimsTheQuietTail) {
  Wav wav;
  AppendFrames(wav, 320, 30);
  AppendFrames(wav, 400, 5000);  // buffers 2 to 4 (frames 320 to 799) reach the threshold
  AppendFrames(wav, 1600, 30);   // ten quiet buffers in between: kept
  AppendFrames(wav, 170, 5000);  // buffers 14 and 15 (to frame 2560)
  AppendFrames(wav, 4000, 30);   // the tail
  const size_t total = wav.audio.size() / 4;
  constexpr struct {
    const char* name;
    const char* options;
    size_t firstFrame, endFrame;  // 0: the end of the audio
  } cases[] = {
      {"the tail", "--end", 320, 2560},
      {"the tail with --keep before and after the sound", "--end --keep 10", 240, 2640},
      {"no tail to drop", "--end -t 25", 0, 0},
  };
  for (int input = 0; input < 2; ++input) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (input ? ", from a pipe" : ", from a file"));
      Wav take = wav;
      take.after = {{"LIST", Bytes(12, 'l')}};
      Write("in.wav", take.File());
      const std::string options = std::string(c.options) + " ";
      const ToolRun run =
          input ? Tool(options + "- out.wav", false, "in.wav") : Tool(options + "in.wav out.wav");
      ASSERT_EQ(run.status, 0) << run.err;
      const Bytes out = Read("out.wav");
      uint32_t declared = 0;
      const size_t first = c.firstFrame;
      const size_t end = c.endFrame == 0 ? total : c.endFrame;
      EXPECT_EQ(ChunkOf(out, "data", &declared), Frames(wav, first, end));
      EXPECT_EQ(declared, (end - first) * 4);
      EXPECT_EQ(uint32_t(out[4] | out[5] << 8 | out[6] << 16 | uint32_t(out[7]) << 24),
                out.size() - 8)
          << "the true RIFF size";
      const Bytes list = {'L', 'I', 'S', 'T', 12, 0, 0, 0};
      EXPECT_TRUE(std::search(out.begin(), out.end(), list.begin(), list.end()) != out.end())
          << "the chunk after the audio follows it";
      if (c.endFrame != 0) {
        const std::string dropped = std::to_string((total - end) * 4) + " bytes";
        EXPECT_NE(run.out.find("of quiet tail dropped from"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(dropped), std::string::npos) << run.out;
      } else {
        EXPECT_NE(run.out.find("tail:       none dropped"), std::string::npos) << run.out;
      }
    }
  }
  // RF64 in and out, with the sizes of the trimmed audio.
  Wav trimmed = wav;
  trimmed.audio = Frames(wav, 320, 2560);
  Write("in.wav", Rf64File(wav));
  ASSERT_EQ(Tool("-q --end in.wav out.wav").status, 0);
  EXPECT_EQ(Read("out.wav"), Rf64File(trimmed));
  // To a pipe the length is not known when the header goes out: streaming sizes.
  Write("in.wav", wav.File());
  const ToolRun piped = Tool("--end - -", true, "in.wav");
  ASSERT_EQ(piped.status, 0) << piped.err;
  uint32_t declared = 0;
  EXPECT_EQ(ChunkOf(Bytes(piped.out.begin(), piped.out.end()), "data", &declared),
            Frames(wav, 320, 2560));
  EXPECT_EQ(declared, 0xFFFFFFFFu);
  EXPECT_NE(piped.err.find("of quiet tail dropped from 0.320 s on"), std::string::npos)
      << piped.err;
}

}  // namespace

Bytes AdtlChunk() {
  Bytes adtl;
  PutId(adtl, "adtl");
  Bytes one = {1, 0, 0, 0, 'o', 'n', 'e', 0};
  PutChunk(adtl, "labl", one);
  Bytes two = {2, 0, 0, 0, 't', 'w', 'o', 0};
  PutChunk(adtl, "labl", two);
  Bytes text;
  Put32(text, 2), Put32(text, 900), PutId(text, "rgn "), Put32(text, 0), Put32(text, 0);
  PutChunk(adtl, "ltxt", text);
  Bytes three = {3, 0, 0, 0, 'x', 0};
  PutChunk(adtl, "note", three);
  return adtl;
}

// Markers before the audio of an input whose audio ends before its header says (a file cut
// short, a header never finished): a file shows the end at once, a pipe only at its end, and
// both outputs hold the same markers, those past the end that came gone.
TEST_F(ToolTest, MarkersBeforeTheAudioMeetTheEndThatCameFromAFileAndAPipe) {
  Wav wav = LeadInThenLoud(320);  // 1120 frames; the gate opens at 320
  wav.before = {{"cue ", CueChunk({{1, 100}, {2, 400}, {3, 1110}, {4, 1500}})},
                {"smpl", SmplChunk({{300, 1300}})}};
  const Bytes whole = wav.File();
  const size_t dataSizeAt = whole.size() - wav.audio.size() - 4;
  const struct {
    const char* name;
    uint32_t riff, declared;
  } headers[] = {
      {"a file cut short", uint32_t(whole.size() - 8 + 2000), uint32_t(wav.audio.size() + 2000)},
      {"a header never finished", 0xFFFFFFFFu, 400},
  };
  for (const auto& h : headers) {
    SCOPED_TRACE(h.name);
    Bytes file = whole;
    Patch32(file, 4, h.riff);
    Patch32(file, dataSizeAt, h.declared);
    Write("in.wav", file);
    const ToolRun fromFile = Tool("-q in.wav out.wav");
    const ToolRun fromPipe = Tool("-q - piped.wav", false, "in.wav");
    ASSERT_EQ(fromFile.status, 0) << fromFile.err;
    ASSERT_EQ(fromPipe.status, 0) << fromPipe.err;
    const Bytes out = Read("out.wav"), piped = Read("piped.wav");
    EXPECT_EQ(ChunkOf(piped, "data"), ChunkOf(out, "data"));
    EXPECT_EQ(ChunkOf(out, "cue "), CueChunk({{2, 80}, {3, 790}}));
    EXPECT_EQ(ChunkOf(piped, "cue "), ChunkOf(out, "cue "));
    EXPECT_EQ(ChunkOf(out, "smpl"), SmplChunk({{0, 799}})) << "clipped to the end";
    EXPECT_EQ(ChunkOf(piped, "smpl"), ChunkOf(out, "smpl"));
    EXPECT_EQ(Get32(piped, 4), piped.size() - 8);
  }
}

// cue points, smpl loops, adtl texts and the bext time reference move with the audio; those in
// a dropped stretch go, a loop into one is clipped.
TEST_F(ToolTest, MarkersMoveWithTheAudio) {
  const Wav plain = LeadInThenLoud(320);  // the gate opens at frame 320; 1120 frames
  const Bytes cue = CueChunk({{1, 100}, {2, 400}, {3, 1000}});
  const Bytes smpl = SmplChunk({{50, 200}, {300, 600}});
  const Bytes bigBext = [] {
    Bytes b = BextChunk(48000);
    b.resize(6000, 'c');  // past what the reader holds: copied from the file, held to move it
    return b;
  }();
  for (int shape = 0; shape < 3; ++shape) {
    // 0: before the audio, from a file; 1: after the audio with --end; 2: after it, to a pipe.
    SCOPED_TRACE(shape == 0 ? "before the audio" : shape == 1 ? "after it, --end" : "to a pipe");
    Wav wav = plain;
    auto& where = shape == 0 ? wav.before : wav.after;
    where = {{"cue ", cue}, {"smpl", smpl}, {"LIST", AdtlChunk()}};
    wav.before.push_back({"bext", bigBext});
    Write("in.wav", wav.File());
    const ToolRun run = shape == 0   ? Tool("in.wav out.wav")
                        : shape == 1 ? Tool("--end in.wav out.wav")
                                     : Tool("- -", true, "in.wav");
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes out = shape == 2 ? Bytes(run.out.begin(), run.out.end()) : Read("out.wav");
    // The gate opened at 320; with --end the output ends at 960 (the last loud buffer).
    const uint32_t end = shape == 1 ? 960 : 1120;
    EXPECT_EQ(ChunkOf(out, "data").size(), (end - 320) * 4);
    const Bytes movedCue = ChunkOf(out, "cue ");
    ASSERT_GE(movedCue.size(), 4u);
    const bool third = end > 1000;
    EXPECT_EQ(movedCue, third ? CueChunk({{2, 80}, {3, 680}}) : CueChunk({{2, 80}}));
    const Bytes movedSmpl = ChunkOf(out, "smpl");
    EXPECT_EQ(movedSmpl, SmplChunk({{0, 280}})) << "the loop into the lead-in is clipped";
    const Bytes list = ChunkOf(out, "LIST");
    const std::string texts(list.begin(), list.end());
    EXPECT_EQ(texts.find("one"), std::string::npos) << "the label of a dropped point goes";
    EXPECT_NE(texts.find("two"), std::string::npos);
    EXPECT_EQ(texts.find("note") != std::string::npos, third);
    const size_t ltxt = texts.find("ltxt");
    ASSERT_NE(ltxt, std::string::npos);
    EXPECT_EQ(Get32(list, ltxt + 12), third ? 720u : 560u)
        << "the labelled text from frame 400 is clipped to the audio kept";
    const Bytes bext = ChunkOf(out, "bext");
    ASSERT_EQ(bext.size(), bigBext.size());
    EXPECT_EQ(Get32(bext, 338), 48320u) << "the time reference moves on by the frames dropped";
    EXPECT_EQ(Bytes(bext.begin() + 342, bext.end()), Bytes(bigBext.begin() + 342, bigBext.end()));
    if (shape == 2) {
      EXPECT_EQ(Get32(out, 4), out.size() - 8) << "the piped RIFF size holds: JUNK fills in";
      EXPECT_FALSE(ChunkOf(out, "JUNK").empty());
    } else {
      EXPECT_EQ(Get32(out, 4), out.size() - 8);
    }
    const std::string report = run.out + run.err;
    const std::string counts = third ? "4 moved with the audio, 3 dropped with it (2 clipped"
                                     : "3 moved with the audio, 5 dropped with it (2 clipped";
    if (shape != 2) {
      EXPECT_NE(report.find(counts), std::string::npos) << report;
    }
  }
}

// Markers are moved in memory, and what a run takes for that is bounded: where the chunks to
// move (a cue chunk with the lookup of its points; those before the audio together, those
// after it one at a time) would take more than 64 MiB, the file is refused, naming the bound,
// and nothing is written; under it they move, from a file as from a pipe.
TEST_F(ToolTest, MarkersThatWouldTakeMoreThanTheBoundToMoveAreRefused) {
  // A list of labels of about `bytes`, each other one of the dropped point 1.
  auto labels = [](size_t bytes) {
    Bytes adtl;
    PutId(adtl, "adtl");
    const Bytes pair = {'l', 'a', 'b', 'l', 8, 0, 0, 0, 1, 0, 0, 0, 'o', 'n', 'e', 0,
                        'l', 'a', 'b', 'l', 8, 0, 0, 0, 2, 0, 0, 0, 't', 'w', 'o', 0};
    adtl.reserve(bytes);
    while (adtl.size() + pair.size() <= bytes) adtl.insert(adtl.end(), pair.begin(), pair.end());
    return adtl;
  };
  const Bytes list = labels(16 << 20);
  const Bytes manyPoints = [] {
    std::vector<std::pair<uint32_t, uint32_t>> points;
    for (uint32_t i = 0; i < 1000000; ++i) points.push_back({i + 1, 100 + i % 900});
    return CueChunk(points);  // 24 MB, and a lookup of a million points
  }();
  const struct {
    const char* name;
    size_t before, after;   // lists of 16 MiB before and after the audio
    bool largeAfter;        // a list of 65 MiB after the audio
    bool largeCue;          // a cue chunk of a million points before the audio
    const char* refusedAt;  // the chunk named; null: the markers move
  } cases[] = {
      {"two lists before the audio", 2, 0, false, false, nullptr},
      {"five lists after the audio, one at a time", 0, 5, false, false, nullptr},
      {"five lists before the audio", 5, 0, false, false, "\"LIST\""},
      {"a list of 65 MiB after the audio", 0, 0, true, false, "\"LIST\""},
      {"a cue chunk of a million points", 0, 0, false, true, "\"cue \""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wav wav = LeadInThenLoud(320);  // the gate opens at frame 320
    wav.before = {{"cue ", c.largeCue ? manyPoints : CueChunk({{1, 100}, {2, 400}})}};
    for (size_t i = 0; i < c.before; ++i) wav.before.push_back({"LIST", list});
    for (size_t i = 0; i < c.after; ++i) wav.after.push_back({"LIST", list});
    if (c.largeAfter) wav.after.push_back({"LIST", labels(65 << 20)});
    Write("in.wav", wav.File());
    fs::remove(Path("out.wav"));
    const ToolRun run = Tool("-q in.wav out.wav");
    if (c.refusedAt != nullptr) {
      EXPECT_EQ(run.status, 3);
      EXPECT_NE(run.err.find("the markers to move pass the 64 MiB that tenvora-gate holds to "
                             "move them, at chunk " +
                             std::string(c.refusedAt)),
                std::string::npos)
          << run.err;
      EXPECT_FALSE(fs::exists(Path("out.wav")));
      continue;
    }
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes out = Read("out.wav");
    size_t lists = 0;
    for (const auto& chunk : Chunks(out)) {
      if (chunk.first != "LIST") continue;
      ++lists;
      EXPECT_EQ(chunk.second.size(), 4 + (list.size() - 4) / 2) << "the labels of point 1 go";
      EXPECT_EQ(Get32(chunk.second, 4 + 8), 2u);
    }
    EXPECT_EQ(lists, c.before + c.after);
    EXPECT_EQ(Get32(out, 4), out.size() - 8);
    if (c.after == 0) {  // a pipe holds what follows the audio within the same 64 MiB
      const ToolRun piped = Tool("-q - piped.wav", false, "in.wav");
      ASSERT_EQ(piped.status, 0) << piped.err;
      // The same chunks; a file's output may have a JUNK chunk that aligns its audio.
      auto withoutPad = [](std::vector<std::pair<std::string, Bytes>> chunks) {
        chunks.erase(std::remove_if(chunks.begin(), chunks.end(),
                                    [](const auto& chunk) { return chunk.first == "JUNK"; }),
                     chunks.end());
        return chunks;
      };
      EXPECT_TRUE(withoutPad(Chunks(Read("piped.wav"))) == withoutPad(Chunks(out)));
    }
  }
}

// With --end the audio kept ends before the first quiet buffer of the tail: a marker of a
// chunk after the audio at that frame or past it is dropped, whether a lead-in was dropped too
// or not, and the report counts it.
TEST_F(ToolTest, WithEndMarkersAtOrPastTheEndOfTheAudioKeptAreDropped) {
  const struct {
    const char* name;
    size_t quietFrames;  // the lead-in
    uint32_t end;        // the first frame past the audio kept, in the input
    std::vector<std::pair<uint32_t, uint32_t>> points, moved;
    const char* counts;
  } cases[] = {
      {"after a lead-in, one at the end",
       320,
       960,
       {{1, 400}, {2, 959}, {3, 960}},
       {{1, 80}, {2, 639}},
       "2 moved with the audio, 1 dropped with it"},
      {"no lead-in dropped",
       0,
       640,
       {{1, 100}, {2, 640}, {3, 700}},
       {{1, 100}},
       "1 moved with the audio, 2 dropped with it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wav wav = LeadInThenLoud(c.quietFrames);
    wav.after.emplace_back("cue ", CueChunk(c.points));
    Write("in.wav", wav.File());
    const ToolRun run = Tool("--end in.wav out.wav");
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes out = Read("out.wav");
    EXPECT_EQ(ChunkOf(out, "data").size(), (c.end - c.quietFrames) * 4);
    EXPECT_EQ(ChunkOf(out, "cue "), CueChunk(c.moved));
    EXPECT_NE(run.out.find(std::string("markers:    ") + c.counts), std::string::npos) << run.out;
  }
}

// The marker chunks before the audio are written before --end has cut the tail: a file output
// has them rewritten at the end for the audio kept, from a file or a pipe input alike; a piped
// output, whose header is out, says which may point past its end.

TEST_F(ToolTest, WithEndMarkersBeforeTheAudioFitTheAudioKept) {
  // A lead-in of 320 frames: the output keeps the input's frames [320, 960).
  const struct {
    const char* name;
    std::vector<std::pair<std::string, Bytes>> before, expected;
    const char* counts;
    const char* pipedWarning;
  } cases[] = {
      {"cue points in the tail dropped",
       {{"cue ", CueChunk({{1, 400}, {2, 959}, {3, 960}, {4, 1100}})}},
       {{"cue ", CueChunk({{1, 80}, {2, 639}})}},
       "2 moved with the audio, 2 dropped with it\n",
       "2 markers before the audio may point past its end"},
      {"a labelled region across the cut clipped, its label kept",
       {{"cue ", CueChunk({{1, 400}, {2, 900}})}, {"LIST", LabelledRegion(2, 200)}},
       {{"cue ", CueChunk({{1, 80}, {2, 580}})}, {"LIST", LabelledRegion(2, 60)}},
       "2 moved with the audio, 0 dropped with it (1 clipped to the audio kept)\n",
       "1 marker before the audio may point past its end"},
      {"a loop across the cut clipped",
       {{"smpl", SmplChunk({{400, 1000}})}},
       {{"smpl", SmplChunk({{80, 639}})}},
       "1 moved with the audio, 0 dropped with it (1 clipped to the audio kept)\n",
       "1 marker before the audio may point past its end"},
      {"a labelled region from the lead-in into the audio kept clipped, its label kept",
       {{"cue ", CueChunk({{1, 100}})}, {"LIST", LabelledRegion(1, 400)}},
       {{"cue ", CueChunk({{1, 0}})}, {"LIST", LabelledRegion(1, 180)}},
       "1 moved with the audio, 0 dropped with it (1 clipped to the audio kept)\n",
       nullptr},
      {"a labelled region from the lead-in past the cut clipped at both ends",
       {{"cue ", CueChunk({{1, 100}})}, {"LIST", LabelledRegion(1, 1000)}},
       {{"cue ", CueChunk({{1, 0}})}, {"LIST", LabelledRegion(1, 640)}},
       "1 moved with the audio, 0 dropped with it (2 clipped to the audio kept)\n",
       "1 marker before the audio may point past its end"},
  };
  for (const auto& c : cases) {
    Wav wav = LeadInThenLoud(320);
    wav.before = c.before;
    Write("in.wav", wav.File());
    for (bool throughPipe : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (throughPipe ? ", from a pipe" : ""));
      const ToolRun run =
          throughPipe ? Tool("--end - out.wav", false, "in.wav") : Tool("--end in.wav out.wav");
      ASSERT_EQ(run.status, 0) << run.err;
      const Bytes out = Read("out.wav");
      EXPECT_EQ(ChunkOf(out, "data").size(), 640u * 4);
      for (const auto& chunk : c.expected) {
        EXPECT_EQ(ChunkOf(out, chunk.first), chunk.second) << chunk.first;
      }
      EXPECT_NE(run.out.find(std::string("markers:    ") + c.counts), std::string::npos) << run.out;
      EXPECT_EQ(run.out.find("may point past"), std::string::npos) << run.out;
    }
    const ToolRun piped = Tool("--end in.wav -", /*intoPipe=*/true);
    ASSERT_EQ(piped.status, 0) << piped.err;
    if (c.pipedWarning == nullptr) {
      EXPECT_EQ(piped.err.find("may point past"), std::string::npos) << piped.err;
    } else {
      EXPECT_NE(piped.err.find(std::string("warning:    ") + c.pipedWarning), std::string::npos)
          << piped.err;
    }
  }
}

// -t auto: a first run finds the threshold with its --keep and --min-sound, the second trims
// with them; where the suggestion stands none, the run says why and writes nothing.
// The JSON's floor is the one the text names (the level the lead-in holds), not a click's peak.
TEST_F(ToolTest, TheSuggestionsFloorIsTheSameInJsonAndText) {
  Wav take;
  AppendFrames(take, 4000, 30);
  AppendFrames(take, 160, 9000);  // a click of one buffer
  AppendFrames(take, 3840, 30);
  AppendFrames(take, 4000, 5000);
  Write("in.wav", take.File());
  const ToolRun json = Tool("--json in.wav");
  ASSERT_EQ(json.status, 0) << json.err;
  const ToolRun text = Tool("in.wav");
  EXPECT_NE(text.out.find("the lead-in's noise floor holds -60.8 dBFS"), std::string::npos)
      << text.out;
  EXPECT_NE(json.out.find("\"floor\": {\"peak\": 30, \"dbfs\": -60.7"), std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"lead_in_peak\": {\"peak\": 9000,"), std::string::npos) << json.out;
}

TEST_F(ToolTest, ThresholdAutoTrimsWithTheSuggestionOrRefuses) {
  fixedOptions.clear();  // the suggestion brings its own --keep
  Wav take;
  AppendFrames(take, 4000, 30);
  AppendFrames(take, 160, 9000);  // a click of one buffer
  AppendFrames(take, 3840, 30);
  AppendFrames(take, 4000, 5000);  // the sound, from 1.000 s
  AppendFrames(take, 2000, 0);
  Write("in.wav", take.File());
  const ToolRun analysis = Tool("--json in.wav");
  ASSERT_EQ(analysis.status, 0) << analysis.err;
  EXPECT_NE(analysis.out.find("\"keep_ms\": 100, \"min_sound_ms\": 60"), std::string::npos)
      << analysis.out;
  EXPECT_NE(analysis.out.find("\"code\": \"ok\""), std::string::npos) << analysis.out;
  const ToolRun text = Tool("in.wav");
  EXPECT_NE(text.out.find("trim with: tenvora-gate -t 60 --keep 100 --min-sound 60 in.wav"),
            std::string::npos)
      << text.out;

  const ToolRun automatic = Tool("-t auto in.wav auto.wav");
  ASSERT_EQ(automatic.status, 0) << automatic.err;
  EXPECT_NE(automatic.out.find("threshold:  60 ("), std::string::npos) << automatic.out;
  EXPECT_NE(automatic.out.find("auto:       60 (-54.7 dBFS) with --keep 100 --min-sound 60"),
            std::string::npos)
      << automatic.out;
  // The click is skipped; the pre-roll of 100 ms (800 frames) comes before the sound.
  EXPECT_EQ(ChunkOf(Read("auto.wav"), "data"), Frames(take, 7200, take.audio.size() / 4));
  ASSERT_EQ(Tool("-q -t 60 --keep 100 --min-sound 60 in.wav by-hand.wav").status, 0);
  EXPECT_EQ(Read("auto.wav"), Read("by-hand.wav"));
  // What the user asks for stays: no pre-roll.
  ASSERT_EQ(Tool("-q -t auto --keep 0 in.wav kept.wav").status, 0);
  EXPECT_EQ(ChunkOf(Read("kept.wav"), "data"), Frames(take, 8000, take.audio.size() / 4));

  // No lead-in: status 5, the reason with its code, nothing written.
  Wav loud;
  AppendFrames(loud, 8000, 6000);
  Write("loud.wav", loud.File());
  Write("old.wav", Bytes{'o', 'l', 'd'});
  const ToolRun refused = Tool("-t auto loud.wav new.wav");
  EXPECT_EQ(refused.status, 5);
  EXPECT_NE(refused.err.find("-t auto: no threshold for loud.wav (starts_loud): no quiet lead-in "
                             "to speak of: the audio starts loud"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(fs::exists(Path("new.wav")));
  const ToolRun json = Tool("--json -t auto loud.wav old.wav");
  EXPECT_EQ(json.status, 5);
  EXPECT_NE(json.out.find("\"suggestion\": {\"threshold\": null, \"code\": \"starts_loud\", "
                          "\"reason\": \"no quiet lead-in"),
            std::string::npos)
      << json.out;
  EXPECT_EQ(Read("old.wav"), (Bytes{'o', 'l', 'd'}));
  // Read twice: a pipe cannot be.
  const ToolRun piped = Tool("-t auto - out.wav", false, "in.wav");
  EXPECT_EQ(piped.status, 2);
  EXPECT_NE(piped.err.find("-t auto reads IN twice"), std::string::npos) << piped.err;
  EXPECT_FALSE(fs::exists(Path("out.wav")));
}
