// tenvora-gate as a user runs it: on WAV files this test writes, through files and pipes,
// checking the audio written, the metadata carried over, the report and the exit status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Stores the low 16 bits of v, low byte first, as WAV headers require, on any host byte order.
// Higher bits are dropped, so Put32 can split a value into two calls.
void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
// Copies exactly four bytes and no terminator, so a shorter id must be filled with spaces, as in
// "id3 ".
void PutId(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }
void PutChunk(Bytes& b, const char* id, const Bytes& data) {
  PutId(b, id);
  // The size field counts the data alone. A 5-byte chunk declares 5 but takes 8 + 5 + 1 bytes,
  // because the padding byte that keeps the next chunk on an even offset isn't counted.
  Put32(b, uint32_t(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  if (data.size() % 2) b.push_back(0);
}

// Describes a WAV file and serialises it on demand. Header fields and audio are independent, so a
// test can change tag, channels or bits after filling the audio and get a header the tool must
// refuse. Set bits and channels before calling AppendFrames, which lays out samples by them.
struct Wav {
  uint16_t tag = 1, channels = 2, bits = 16;
  uint32_t rate = 8000;
  bool extensible = false;  // WAVE_FORMAT_EXTENSIBLE with the PCM sub-format
  Bytes audio;
  std::vector<std::pair<std::string, Bytes>> before, after;

  Bytes Fmt() const {
    Bytes f;
    Put16(f, tag);
    Put16(f, channels);
    Put32(f, rate);
    // Byte rate, then frame size: the defaults give 8000 * 2 * 16 / 8 = 32000 bytes per second and
    // 4 bytes per frame.
    Put32(f, rate * channels * bits / 8);
    Put16(f, uint16_t(channels * bits / 8));
    Put16(f, bits);
    if (extensible) {
      // Overwrites the tag already written with 0xFFFE, low byte first. The 22-byte extension
      // holds the valid bits, the speaker mask (3 is front left and right, 4 is front centre) and
      // the sub-format GUID, taking the chunk from 16 to 40 bytes.
      f[0] = 0xFE, f[1] = 0xFF;
      Put16(f, 22), Put16(f, bits), Put32(f, channels == 2 ? 3 : 4);
      const uint8_t pcm[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
      f.insert(f.end(), pcm, pcm + 16);
    }
    return f;
  }
  // Recomputes every size from the current contents, so a copy with shortened audio serialises to
  // exactly the file expected from the tool. That makes whole-file comparisons possible.
  Bytes File() const {
    Bytes body;
    PutId(body, "WAVE");
    PutChunk(body, "fmt ", Fmt());
    for (auto& c : before) PutChunk(body, c.first.c_str(), c.second);
    PutChunk(body, "data", audio);
    for (auto& c : after) PutChunk(body, c.first.c_str(), c.second);
    Bytes file;
    PutId(file, "RIFF");
    // The RIFF size covers "WAVE" and all chunks with their padding, but not the 8 bytes of id and
    // size before them.
    Put32(file, uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
  }
};

// Appends `frames` frames whose every sample is `value` (in the format's signed units).
void AppendFrames(Wav& wav, size_t frames, int32_t value) {
  for (size_t f = 0; f < frames; ++f) {
    for (int c = 0; c < wav.channels; ++c) {
      // 8-bit WAV samples are unsigned around 128, so 100 is stored as 228 and silence as 128.
      // Wider samples are signed.
      if (wav.bits == 8) {
        wav.audio.push_back(uint8_t(value + 128));
      } else {
        // Writes the low bytes of the two's complement value, least significant first; for 24 bits
        // the top byte is left out.
        for (int byte = 0; byte < wav.bits / 8; ++byte)
          wav.audio.push_back(uint8_t(uint32_t(value) >> (8 * byte)));
      }
    }
  }
}

struct ToolRun {
  int status;
  std::string out, err;
};

class ToolTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests running in parallel out of each other's files.
    dir =
        fs::temp_directory_path() / ("tenvora-gate-test-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string Path(const std::string& name) const { return (dir / name).string(); }
  void Write(const std::string& name, const Bytes& bytes) const {
    // The temporary stream is closed at the end of this statement, so the bytes are on file before
    // the tool starts. Opening truncates, so a name can be reused within a test.
    std::ofstream(Path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  Bytes Read(const std::string& name) const {
    // A file that can't be opened reads as empty, so a test that cares whether a file exists has
    // to ask the filesystem.
    std::ifstream file(Path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
  }
  std::string Text(const std::string& name) const {
    Bytes b = Read(name);
    return std::string(b.begin(), b.end());
  }
  // Runs the tool through the shell: `arguments` may hold redirections. With `intoPipe` its
  // standard output is a pipe rather than a file.
  ToolRun Tool(const std::string& arguments, bool intoPipe = false) const {
    // The command runs inside the test directory, so plain file names in the arguments resolve
    // there, while a relative TENVORA_GATE path would too.
    const std::string tool = std::string(TENVORA_GATE) + " " + arguments + " 2>stderr.txt";
    // A pipeline's own status is that of its last command, here cat. Grouping the tool with echo
    // records the tool's status before it is lost.
    const std::string command =
        "cd '" + dir.string() + "' && " +
        (intoPipe ? "{ " + tool + "; echo $? >status.txt; } | cat >stdout.txt"
                  : tool + " >stdout.txt; echo $? >status.txt");
    std::system(command.c_str());
    return {std::stoi(Text("status.txt")), Text("stdout.txt"), Text("stderr.txt")};
  }
  // The audio of a WAV file the tool wrote: the bytes of its data chunk.
  static Bytes DataChunk(const Bytes& file, uint32_t* declared = nullptr) {
    // Starts after the 12 bytes of "RIFF", size and "WAVE", then steps from chunk to chunk.
    // Without a data chunk the result is empty and `declared` stays untouched.
    for (size_t at = 12; at + 8 <= file.size();) {
      // The top byte is widened to unsigned before the shift, since a value of 128 or more shifted
      // by 24 would not fit in an int.
      const uint32_t size = uint32_t(file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 |
                                     uint32_t(file[at + 7]) << 24);
      if (std::equal(file.begin() + long(at), file.begin() + long(at) + 4, "data")) {
        if (declared) *declared = size;
        // 0xFFFFFFFF marks a length unknown when the header was written, so the audio runs to the
        // end of the file. Any other size is capped at the bytes present; `declared` still reports
        // the header's own number.
        const size_t length = size == 0xFFFFFFFF ? file.size() - at - 8
                                                 : std::min<size_t>(size, file.size() - at - 8);
        return Bytes(file.begin() + long(at) + 8, file.begin() + long(at + 8 + length));
      }
      at += 8 + size + size % 2;
    }
    return {};
  }

  fs::path dir;
};

// 16-bit stereo at 8000 Hz: 20 ms buffers are 160 frames, 640 bytes.
Wav LeadInThenLoud(size_t quietFrames, int32_t loud = 5000) {
  // The quiet part peaks at 30. The closing 300 frames of silence must survive in the output,
  // which shows that the gate stays open once it has opened. The output therefore holds at least
  // 800 frames.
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
  const Bytes audio = DataChunk(out, &declared);
  // Whole buffers are dropped, so the cut falls at 5 * 160 = frame 800, not at 837, and 37 quiet
  // frames are kept. At 4 bytes a frame that is byte 3200, and 800 / 8000 is 0.100 s.
  EXPECT_EQ(audio, Bytes(wav.audio.begin() + 800 * 4, wav.audio.end()));
  EXPECT_EQ(declared, audio.size()) << "the real size in the header";
  EXPECT_EQ(uint32_t(out[4] | out[5] << 8 | out[6] << 16 | out[7] << 24), out.size() - 8);
  EXPECT_NE(run.out.find("ended at 0.100 s (byte 3200 of the audio data)"), std::string::npos)
      << run.out;
  // 20 * log10(5000 / 32768) is about -16.3.
  EXPECT_NE(run.out.find("left 5000 (-16.3 dBFS), right 5000 (-16.3 dBFS)"), std::string::npos)
      << run.out;

  // Buffers of 50 ms (400 frames) move the cut to frame 800 as well; 10 ms to 830.
  ASSERT_EQ(Tool("--buffer-ms 10 in.wav fine.wav").status, 0);
  // A 10 ms buffer is 80 frames; frame 837 lies in 800..879, so the cut stays at 800.
  EXPECT_EQ(DataChunk(Read("fine.wav")), Bytes(wav.audio.begin() + 800 * 4, wav.audio.end()));
  ASSERT_EQ(Tool("-b 1 in.wav finest.wav").status, 0);
  // A 1 ms buffer is 8 frames; frame 837 lies in 832..839.
  EXPECT_EQ(DataChunk(Read("finest.wav")), Bytes(wav.audio.begin() + 832 * 4, wav.audio.end()));
}

TEST_F(ToolTest, ThresholdInDecibelsPerFormat) {
  // Half of full scale is -6.0206 dBFS: a buffer at half scale opens the gate, one just below
  // it does not.
  for (uint16_t bits : {8, 16, 24}) {
    for (uint16_t channels : {1, 2}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, " << channels << " channels");
      // Half of full scale in sample units: 64 for 8 bits, 16384 for 16 and 4194304 for 24.
      const int32_t half = 1 << (bits - 2);
      Wav wav;
      wav.bits = bits;
      wav.channels = channels;
      AppendFrames(wav, 160, half - 1);
      AppendFrames(wav, 160, half);
      Write("in.wav", wav.File());
      // -6.0206 dB is a hair under one half, about 4194303.96 at 24 bits, so the peak expected
      // below also checks that the tool doesn't truncate it.
      const ToolRun run = Tool("--json -t -6.0206dB in.wav out.wav");
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_NE(run.out.find("\"threshold\": {\"peak\": " + std::to_string(half)),
                std::string::npos)
          << run.out;
      // Only the second buffer remains; 24-bit stereo gives 160 * 6 = 960 bytes.
      EXPECT_EQ(DataChunk(Read("out.wav")).size(), size_t(160) * channels * bits / 8);
      EXPECT_NE(run.out.find("\"gate_opened\": true"), std::string::npos);
    }
  }
}

TEST_F(ToolTest, ThresholdInSampleUnits) {
  Write("in.wav", LeadInThenLoud(160, 400).File());
  // The loudest sample is 400, so thresholds of 401 and 400 pin the comparison as inclusive. A
  // gate that stays closed is still a success.
  const ToolRun closed = Tool("-t 401 in.wav out.wav");
  ASSERT_EQ(closed.status, 0);
  EXPECT_TRUE(DataChunk(Read("out.wav")).empty());
  EXPECT_NE(closed.out.find("never reached the threshold"), std::string::npos) << closed.out;
  // Starts at a value other than 0, so the check below fails if the output has no data chunk at
  // all.
  uint32_t declared = 7;
  DataChunk(Read("out.wav"), &declared);
  EXPECT_EQ(declared, 0u) << "a valid WAV with no audio";
  const ToolRun open = Tool("-t 400 in.wav out.wav");
  ASSERT_EQ(open.status, 0);
  EXPECT_EQ(DataChunk(Read("out.wav")).size(), size_t(800) * 4);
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
  // The loud part starts at frame 400, inside the third buffer (320..479), and a 24-bit stereo
  // frame is 6 bytes. -20 dB is a peak of about 838861, between the two levels used.
  expected.audio.assign(wav.audio.begin() + 320 * 6, wav.audio.end());
  EXPECT_EQ(Read("out.wav"), expected.File()) << "the 40-byte format chunk as it was";
  EXPECT_NE(run.out.find("24-bit stereo, 8000 Hz"), std::string::npos) << run.out;
}

TEST_F(ToolTest, MetadataChunksAreCarriedOverInPlace) {
  Wav wav = LeadInThenLoud(160);
  wav.before.push_back(
      {"LIST", Bytes{'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 3, 0, 0, 0, 'a', 'b', 'c', 0}});
  // Five bytes, so this chunk also needs padding, which the whole-file comparison covers.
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
  // 320 frames are two full buffers: 0.04 s and 1280 bytes.
  EXPECT_NE(run.err.find("\"lead_in\": {\"seconds\": 0.04, \"bytes\": 1280}"), std::string::npos)
      << "the report goes to standard error when the audio goes out: " << run.err;
  const Bytes out(run.out.begin(), run.out.end());
  uint32_t declared = 0;
  EXPECT_EQ(DataChunk(out, &declared), Bytes(wav.audio.begin() + 320 * 4, wav.audio.end()));
  // A pipe can't be rewound to fill in the size once the audio length is known.
  EXPECT_EQ(declared, 0xFFFFFFFFu) << "a pipe keeps the streaming size";
  // A streamed WAV is read back as well.
  Write("streamed.wav", out);
  ASSERT_EQ(Tool("-q streamed.wav again.wav").status, 0);
  EXPECT_EQ(DataChunk(Read("again.wav")), Bytes(wav.audio.begin() + 320 * 4, wav.audio.end()));
}

TEST_F(ToolTest, UnusableInputsGetAMessageAndStatus3) {
  Wav base = LeadInThenLoud(10);
  // Builds a file around raw format bytes, for headers that Wav::Fmt can't produce.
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
  Wav floatWav = base;
  floatWav.tag = 3;
  floatWav.bits = 32;
  Wav threeChannels = base;
  threeChannels.channels = 3;
  Wav twelveBits = base;
  twelveBits.bits = 12;
  // Extends the 16-byte chunk to the 40-byte extensible form. Its GUID differs from the PCM one
  // only in the first byte, 3 instead of 1, so the tool has to look past the 0xFFFE tag.
  Bytes extensibleFloat = base.Fmt();
  extensibleFloat[0] = 0xFE, extensibleFloat[1] = 0xFF;
  Put16(extensibleFloat, 22), Put16(extensibleFloat, 16), Put32(extensibleFloat, 3);
  const uint8_t floatGuid[16] = {3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  extensibleFloat.insert(extensibleFloat.end(), floatGuid, floatGuid + 16);
  Bytes badAlign = base.Fmt();
  // Byte 12 is the low byte of the frame size: 3 contradicts the 4 that two 16-bit channels need.
  badAlign[12] = 3;
  Bytes truncated = base.File();
  // The data chunk comes last, so the missing 100 bytes are audio: it declares 3240 and holds
  // 3140.
  truncated.resize(truncated.size() - 100);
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
      {"IEEE float", floatWav.File(), "unsupported audio: IEEE float, 32 bits, 2 channels"},
      {"three channels", threeChannels.File(), "unsupported audio: PCM, 16 bits, 3 channels"},
      {"12 bits", twelveBits.File(), "unsupported audio: PCM, 12 bits, 2 channels"},
      {"extensible float", withFmt(extensibleFloat), "extensible IEEE float (not PCM)"},
      {"short fmt", withFmt(Bytes(10)), "malformed \"fmt \" chunk: 10 bytes"},
      {"frame size that does not fit", withFmt(badAlign), "malformed wave format"},
      {"data before fmt", noFormat, "the \"data\" chunk comes before the \"fmt \" chunk"},
      {"chunk beyond the end", hugeChunk, "truncated file: chunk \"LIST\" declares 1000 bytes"},
      {"truncated audio", truncated, "truncated file: the data chunk declares"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("bad.wav", c.file);
    const ToolRun run = Tool("bad.wav out.wav");
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // All cases share this directory, so an output left by one case would also fail those after
    // it.
    EXPECT_FALSE(fs::exists(Path("out.wav"))) << "nothing half-written is left";
  }
}

TEST_F(ToolTest, CommandLine) {
  EXPECT_EQ(Tool("").status, 2);
  EXPECT_EQ(Tool("--version").out, "tenvora-gate 1.0.0.4\n");
  EXPECT_NE(Tool("--help").out.find("usage: tenvora-gate"), std::string::npos);
  // The input is valid, so the errors below can only come from the arguments.
  Write("in.wav", LeadInThenLoud(10).File());
  const struct {
    const char* arguments;
    const char* message;
  } errors[] = {
      {"-t loud in.wav out.wav", "threshold 'loud'"},
      {"-t 40dB in.wav out.wav", "threshold '40dB'"},
      {"-t 99999 in.wav out.wav", "a peak from 0 to 32768"},
      {"-b 0 in.wav out.wav", "buffer length '0'"},
      {"--frobnicate in.wav out.wav", "unknown option --frobnicate"},
      {"in.wav", "expected IN.wav and OUT.wav"},
  };
  for (const auto& e : errors) {
    SCOPED_TRACE(e.arguments);
    const ToolRun run = Tool(e.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(e.message), std::string::npos) << run.err;
  }
  const ToolRun missing = Tool("no-such.wav out.wav");
  // Status 1 is for a file that can't be opened, apart from 2 for a bad command line and 3 for
  // unusable input.
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot open no-such.wav"), std::string::npos);
}

TEST_F(ToolTest, OddLengthAudioIsPaddedAndSizedRight) {
  Wav wav;
  wav.channels = 1;
  wav.bits = 8;
  // One frame more than a 160-frame buffer, so the last buffer holds a single byte. The first one
  // already reaches the threshold of 1, so nothing is cut, and the data size must say 161 although
  // 162 bytes follow it.
  AppendFrames(wav, 161, 100);  // 161 bytes of audio
  Write("in.wav", wav.File());
  ASSERT_EQ(Tool("-q -t 1 in.wav out.wav").status, 0);
  EXPECT_EQ(Read("out.wav"), wav.File()) << "passed whole, padding byte included";
}

}  // namespace
