// The audio moved inside the system (copy_file_range) and the header padded so that blocks can
// be shared: through the real reader, writer and output file on real files, with a seam over
// the file layer that refuses the copy with each of the system's refusals, or says that the
// output shares blocks where this file system does not. Every way must give today's bytes
// (the padded one with only its JUNK chunk more), and the padded output must read as the
// same audio in every reader there is: the tool's, sox's, ffmpeg's and Python's wave.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/forwarding_files.h"
#include "tests/support/riff_builder.h"
#include "tests/support/scratch_folder.h"
#include "tools/io/output_file.h"
#include "tools/system/mapped_source.h"
#include "tools/wav/wav_file.h"

namespace tenvora::tools {
namespace {

namespace fs = std::filesystem;
using testing_support::ChunkPlace;
using testing_support::ChunkPlaces;
using testing_support::Get32;
using testing_support::Get64;
using testing_support::Put32;
using testing_support::Put64;
using testing_support::PutChunk;
using Bytes = std::vector<uint8_t>;

struct Take {
  uint16_t channels = 1, bits = 8;
  size_t audioBytes = 20000;
  size_t leadingBytes = 0;  // a LIST chunk of this many bytes before the audio; 0: none
  bool fact = false;
  bool trailing = false;  // a chunk after the audio
  bool rf64 = false;
};

// A WAV file of `take`'s shape; its audio is a pattern no two nearby bytes share.
Bytes MakeWav(const Take& take) {
  const uint16_t align = uint16_t(take.channels * take.bits / 8);
  const Bytes fmt = testing_support::PcmFormat(take.channels, 8000, take.bits);
  Bytes body;
  if (take.rf64) {
    Bytes ds64;
    Put64(ds64, 0), Put64(ds64, take.audioBytes), Put64(ds64, take.audioBytes / align);
    Put32(ds64, 0);
    PutChunk(body, "ds64", ds64);
  }
  PutChunk(body, "fmt ", fmt);
  if (take.fact) {
    Bytes count;
    Put32(count, uint32_t(take.audioBytes / align));
    PutChunk(body, "fact", count);
  }
  if (take.leadingBytes > 0) PutChunk(body, "LIST", Bytes(take.leadingBytes, 'l'));
  body.insert(body.end(), {'d', 'a', 't', 'a'});
  Put32(body, take.rf64 ? 0xFFFFFFFFu : uint32_t(take.audioBytes));
  const Bytes audio = testing_support::Pattern(take.audioBytes);
  body.insert(body.end(), audio.begin(), audio.end());
  if (take.audioBytes % 2 != 0) body.push_back(0);
  if (take.trailing) PutChunk(body, "note", Bytes(301, 'n'));
  Bytes file = {'R', 'I', 'F', 'F'};
  if (take.rf64) std::memcpy(file.data(), "RF64", 4);
  Put32(file, take.rf64 ? 0xFFFFFFFFu : uint32_t(body.size() + 4));
  file.insert(file.end(), {'W', 'A', 'V', 'E'});
  file.insert(file.end(), body.begin(), body.end());
  if (take.rf64) {
    testing_support::Patch64(file, 20, file.size() - 8);
  }
  return file;
}

// The system's file calls, with the copy refused with `refusal` (0: not refused) and the
// output said to share blocks of `shareBlocks` bytes (0: as the file system says).
class CopySeam final : public testing_support::ForwardingFiles {
 public:
  int refusal = 0;
  int refuseAfter = 0;  // copies that go through before the refusal
  uint32_t shareBlocks = 0;
  int copies = 0;  // CopyRange calls that copied

  int CopyRange(FileHandle from, uint64_t offset, FileHandle to, uint64_t length,
                uint64_t* copied) override {
    *copied = 0;
    if (refusal != 0 && copies >= refuseAfter) return refusal;
    ++copies;
    return real.CopyRange(from, offset, to, length, copied);
  }
  uint32_t SharedBlockBytes(FileHandle from, FileHandle to) override {
    return shareBlocks != 0 ? shareBlocks : real.SharedBlockBytes(from, to);
  }
};

class SystemCopyTest : public testing_support::ScratchFolderTest {
 protected:
  struct Outcome {
    uint64_t copied = 0, pad = 0;
  };
  // Trims `in` into `out` the way the tool's graph does: the first `cut` audio bytes dropped,
  // the rest given to the writer in runs of `run` bytes lent from the mapping, with the system's
  // copy when `copy` is set; the first `byPlace` runs given by their place alone (no bytes), as
  // the trim gives a pre-roll to a writer that copies.
  static Outcome Trim(const std::string& in, const std::string& out, FileSystem& files,
                      uint64_t cut, bool copy, size_t run = 1500, int byPlace = 0) {
    Outcome outcome;
    fs::remove(out);  // a new OUT each time: nothing to sync
    MappedFileSource source;
    EXPECT_TRUE(source.Open(in));
    WavReader reader(source);
    WavError error;
    EXPECT_TRUE(reader.ReadHeader(&error)) << error.message;
    OutputFile file(files);
    EXPECT_TRUE(file.Open(out));
    WavWriter writer(file);
    writer.Prepare(reader.Format(), reader.TakeLeading(), reader.ExpectedAudioBytes(),
                   reader.ExpectedTrailingBytes(), reader.Rf64(), &source);
    if (copy) writer.CopyAudioFrom(reader.AudioOffset());
    EXPECT_EQ(writer.CopiesAudio(), copy);
    for (bool dropping = cut > 0;;) {
      const uint64_t position = reader.AudioBytesRead();
      const uint8_t* bytes = nullptr;
      MappedView* view = nullptr;
      const size_t got = reader.BorrowAudio(dropping ? size_t(cut) : run, &bytes, &view);
      if (got > 0 && !dropping) {
        EXPECT_TRUE(writer.WriteAudio(byPlace-- > 0 ? nullptr : bytes, got, position));
      }
      ReleaseView(view);
      dropping = false;
      if (got == 0) break;
    }
    EXPECT_TRUE(reader.ReadTrailer(&error)) << error.message;
    std::vector<std::string> warnings;
    EXPECT_TRUE(writer.Finish(reader.Trailing(), &warnings));
    EXPECT_TRUE(warnings.empty());
    source.Close();
    EXPECT_TRUE(file.Commit()) << file.Error();
    outcome.copied = writer.AudioBytesCopied();
    outcome.pad = writer.PadBytes();
    return outcome;
  }

  // `take` saved as in.wav and trimmed by `cut` both ways: into today.wav compact, into
  // padded.wav as where blocks are shared. Answers the pad.
  uint64_t TrimBothWays(const Take& take, uint64_t cut) {
    Write("in.wav", MakeWav(take));
    CopySeam plain;
    Trim(Path("in.wav"), Path("today.wav"), plain, cut, false);
    CopySeam sharing;
    sharing.shareBlocks = 4096;
    return Trim(Path("in.wav"), Path("padded.wav"), sharing, cut, true).pad;
  }
};

// `padded` without its aligning JUNK chunk and with its sizes as they would be without it:
// what the compact output is expected to be byte for byte.
Bytes WithoutPad(const Bytes& padded, uint64_t pad) {
  Bytes file = padded;
  const std::vector<ChunkPlace> chunks = ChunkPlaces(file);
  for (size_t i = 0; i + 1 < chunks.size(); ++i) {
    if (chunks[i].id != "JUNK" || chunks[i + 1].id != "data") continue;
    EXPECT_EQ(8 + chunks[i].size, pad);
    const auto body = file.begin() + long(chunks[i].at);
    EXPECT_TRUE(std::all_of(body, body + long(chunks[i].size), [](uint8_t b) { return b == 0; }));
    file.erase(body - 8, body + long(chunks[i].size));
    break;
  }
  if (std::memcmp(file.data(), "RF64", 4) == 0) {
    testing_support::Patch64(file, 20, Get64(file, 20) - pad);
  } else {
    testing_support::Patch32(file, 4, Get32(file, 4) - uint32_t(pad));
  }
  return file;
}

size_t AudioStart(const Bytes& file) {
  for (const ChunkPlace& chunk : ChunkPlaces(file)) {
    if (chunk.id == "data") return chunk.at;
  }
  return 0;
}

TEST_F(SystemCopyTest, TheAlignmentPadIsTheLeastEvenChunkThatMatchesTheOffsets) {
  struct Case {
    uint64_t output, input;
    uint32_t block;
    uint64_t pad;
  } cases[] = {
      {44, 44, 4096, 0},             // agree already
      {44, 44 + 4096 * 3, 4096, 0},  // agree modulo the block
      {44, 52, 4096, 8},             // a bare chunk header
      {44, 46, 4096, 4098},          // 2 is too short for a header: a block more
      {44, 50, 4096, 4102},          // the longest pad: 6 + a block
      {44, 45, 4096, 0},             // odd: no chunk can do it
      {80, 44, 4096, 4060},          // the input's offset lies below the output's
      {100, 100 + 4096 - 2, 4096, 4094},
      {44, 44 + 20, 512, 20},  // other block sizes
      {44, 44 + 70000, 65536, 70000 - 65536},
      {44, 52, 0, 0},  // no sharing: never a pad
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.output) + " " + std::to_string(c.input) + " " +
                 std::to_string(c.block));
    const uint64_t pad = AlignmentPad(c.output, c.input, c.block);
    EXPECT_EQ(pad, c.pad);
    if (pad > 0) {
      EXPECT_EQ((c.output + pad) % c.block, c.input % c.block);
    }
  }
}

TEST_F(SystemCopyTest, EveryWayGivesTodaysBytesForEveryShape) {
  const Take shapes[] = {
      {},                                        // 8-bit mono, no other chunk
      {2, 16, 40000, 0, true, true, false},      // fact before, a chunk after
      {2, 24, 36000, 1000, false, true, false},  // 24-bit stereo, LIST, trailing chunk
      {1, 16, 30000, 0, true, false, true},      // RF64 with fact
      {1, 8, 1001, 0, false, true, false},       // smaller than a block, odd length
      {2, 16, 200000, 5000, true, true, false},  // many runs and blocks
  };
  for (size_t s = 0; s < std::size(shapes); ++s) {
    const Take& take = shapes[s];
    const Bytes input = MakeWav(take);
    Write("in.wav", input);
    const uint16_t align = uint16_t(take.channels * take.bits / 8);
    for (uint64_t cut : {uint64_t(0), uint64_t(align) * 100, uint64_t(align) * 201}) {
      if (cut >= take.audioBytes) continue;
      SCOPED_TRACE("shape " + std::to_string(s) + ", cut " + std::to_string(cut));
      CopySeam plain;
      Trim(Path("in.wav"), Path("today.wav"), plain, cut, false);
      const Bytes today = Read("today.wav");
      ASSERT_GT(today.size(), 44u);

      CopySeam system;
      const Outcome copied = Trim(Path("in.wav"), Path("copied.wav"), system, cut, true);
      EXPECT_EQ(Read("copied.wav"), today) << "copied inside the system";
      EXPECT_EQ(copied.copied, take.audioBytes - cut) << "all the audio went by the system";
      EXPECT_GT(system.copies, 0);

      for (int refusal : {EXDEV, EINVAL, ENOSYS, EOPNOTSUPP}) {
        SCOPED_TRACE(std::strerror(refusal));
        CopySeam refusing;
        refusing.refusal = refusal;
        const Outcome fallen = Trim(Path("in.wav"), Path("fallback.wav"), refusing, cut, true);
        EXPECT_EQ(Read("fallback.wav"), today) << "the fallback";
        EXPECT_EQ(fallen.copied, 0u);
      }

      // Refused once blocks were shared and a partial one is held: the held bytes, given
      // before and let go, are read again from the input.
      CopySeam late;
      late.refusal = EINVAL;
      late.refuseAfter = 1;
      late.shareBlocks = 4096;
      const Outcome partly = Trim(Path("in.wav"), Path("late.wav"), late, cut, true);
      EXPECT_EQ(WithoutPad(Read("late.wav"), partly.pad), today) << "refused later";

      CopySeam sharing;
      sharing.shareBlocks = 4096;
      const Outcome shared = Trim(Path("in.wav"), Path("shared.wav"), sharing, cut, true);
      const Bytes padded = Read("shared.wav");
      const size_t inputAudio = AudioStart(input) + size_t(cut);
      if ((inputAudio - AudioStart(today)) % 2 == 0 &&
          inputAudio % 4096 != AudioStart(today) % 4096) {
        EXPECT_GT(shared.pad, 0u);
      }
      if (shared.pad > 0) {
        EXPECT_EQ(AudioStart(padded) % 4096, inputAudio % 4096);
      }
      EXPECT_EQ(WithoutPad(padded, shared.pad), today) << "the padded output";
    }
  }
}

// Audio given by its place alone is the input's own whichever way it goes: copied by the
// system, read from the input where the system refuses at once or after a first copy, and
// where blocks are shared.
TEST_F(SystemCopyTest, AudioGivenByItsPlaceIsTheInputsOwnEveryWay) {
  const Take shapes[] = {
      {2, 16, 40000, 0, true, true, false},
      {1, 8, 1001, 0, false, true, false},
      {2, 24, 200000, 5000, true, true, false},
  };
  for (size_t s = 0; s < std::size(shapes); ++s) {
    const Take& take = shapes[s];
    Write("in.wav", MakeWav(take));
    const uint64_t cut = std::min<uint64_t>(take.audioBytes / 2, uint64_t(take.channels) * 300);
    CopySeam plain;
    Trim(Path("in.wav"), Path("today.wav"), plain, cut, false);
    const Bytes today = Read("today.wav");
    struct Way {
      const char* name;
      int refusal, refuseAfter;
      uint32_t shareBlocks;
    };
    for (const Way& way :
         {Way{"copied", 0, 0, 0}, Way{"refused at once", EXDEV, 0, 0},
          Way{"refused after a copy", EINVAL, 1, 0},
          Way{"refused with blocks shared", EINVAL, 1, 4096}, Way{"blocks shared", 0, 0, 4096}}) {
      for (int byPlace : {1, 3}) {
        SCOPED_TRACE("shape " + std::to_string(s) + ", " + way.name + ", " +
                     std::to_string(byPlace) + " runs by place");
        CopySeam seam;
        seam.refusal = way.refusal;
        seam.refuseAfter = way.refuseAfter;
        seam.shareBlocks = way.shareBlocks;
        const Outcome outcome =
            Trim(Path("in.wav"), Path("placed.wav"), seam, cut, true, 1500, byPlace);
        EXPECT_EQ(WithoutPad(Read("placed.wav"), outcome.pad), today);
      }
    }
  }
}

// Cuts whose place in the input takes every offset within a block, on both sides of a block
// edge, with runs that end anywhere: the pad puts the audio on the input's offset when the
// difference is even, and the bytes are always today's.
TEST_F(SystemCopyTest, CutsAtEveryOffsetWithinABlockAreAlignedAndUnchanged) {
  Take take;  // 8-bit mono: a cut may fall on any byte
  take.audioBytes = 3 * 4096 + 777;
  take.trailing = true;
  const Bytes input = MakeWav(take);
  Write("in.wav", input);
  const size_t dataAt = AudioStart(input);
  size_t padded = 0;
  for (uint64_t cut = 4096 - 2048 - dataAt % 4096; cut < 4096 + 2048 - dataAt % 4096; ++cut) {
    SCOPED_TRACE("cut " + std::to_string(cut));
    CopySeam plain;
    Trim(Path("in.wav"), Path("today.wav"), plain, cut, false, 700);
    const Bytes today = Read("today.wav");
    CopySeam sharing;
    sharing.shareBlocks = 4096;
    const Outcome shared = Trim(Path("in.wav"), Path("shared.wav"), sharing, cut, true, 700);
    const Bytes bytes = Read("shared.wav");
    const size_t inputAudio = dataAt + size_t(cut);
    if ((inputAudio - AudioStart(today)) % 2 == 0) {
      ASSERT_EQ(AudioStart(bytes) % 4096, inputAudio % 4096);
    } else {
      ASSERT_EQ(shared.pad, 0u) << "an odd difference takes no pad";
    }
    padded += shared.pad > 0;
    ASSERT_EQ(WithoutPad(bytes, shared.pad), today);
    ASSERT_EQ(shared.copied, take.audioBytes - cut);
  }
  EXPECT_GT(padded, 2000u);
}

// A padded output trimmed again: its pad is padding, not metadata to carry, so the new output
// holds one pad at most and is otherwise what trimming the compact output gives.
TEST_F(SystemCopyTest, APaddedOutputTrimmedAgainCarriesOnePad) {
  Take take;
  take.channels = 2;
  take.bits = 16;
  take.audioBytes = 64000;
  take.leadingBytes = 300;
  take.trailing = true;
  ASSERT_GT(TrimBothWays(take, 4 * 333), 0u);
  CopySeam plain, sharing;
  sharing.shareBlocks = 4096;
  for (uint64_t cut : {uint64_t(0), uint64_t(4 * 101)}) {
    SCOPED_TRACE("cut " + std::to_string(cut));
    Trim(Path("today.wav"), Path("compact-again.wav"), plain, cut, false);
    const Outcome again = Trim(Path("padded.wav"), Path("again.wav"), sharing, cut, true);
    const Bytes bytes = Read("again.wav");
    const std::vector<ChunkPlace> chunks = ChunkPlaces(bytes);
    EXPECT_LE(std::count_if(chunks.begin(), chunks.end(),
                            [](const ChunkPlace& chunk) { return chunk.id == "JUNK"; }),
              1);
    EXPECT_EQ(WithoutPad(bytes, again.pad), Read("compact-again.wav"));
  }
}

// What other programs make of the padded output: the same audio as the compact one.
TEST_F(SystemCopyTest, OtherReadersReadThePaddedOutputAsTheSameAudio) {
  Take take;
  take.channels = 2;
  take.bits = 16;
  take.audioBytes = 64000;
  take.fact = true;
  take.trailing = true;
  ASSERT_GT(TrimBothWays(take, 4 * 333), 0u);
  struct Reader {
    const char* name;
    const char* probe;    // present when this succeeds
    std::string command;  // writes the raw audio of $IN to $OUT
  } readers[] = {
      {"sox", "sox --version", "sox -q \"$IN\" -t raw \"$OUT\""},
      {"ffmpeg", "ffmpeg -version",
       "ffmpeg -v error -y -i \"$IN\" -f s16le -c:a pcm_s16le \"$OUT\""},
      {"python wave", "python3 -c 'import wave'",
       "python3 -c 'import sys, wave; w = wave.open(sys.argv[1]); "
       "open(sys.argv[2], \"wb\").write(w.readframes(w.getnframes()))' \"$IN\" \"$OUT\""},
  };
  // The tool's own reader.
  auto audioOf = [](const Bytes& file) {
    MemorySource source(file.data(), file.size());
    WavReader reader(source);
    WavError error;
    EXPECT_TRUE(reader.ReadHeader(&error)) << error.message;
    Bytes audio(file.size());
    audio.resize(reader.ReadAudio(audio.data(), audio.size()));
    return audio;
  };
  const Bytes own = audioOf(Read("today.wav"));
  EXPECT_EQ(own.size(), take.audioBytes - 4 * 333);
  EXPECT_EQ(audioOf(Read("padded.wav")), own);
  int ran = 0;
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.name);
    if (std::system((std::string(reader.probe) + " >/dev/null 2>&1").c_str()) != 0) {
      std::printf("%s is not installed: not compared\n", reader.name);
      continue;
    }
    ++ran;
    for (const char* name : {"today", "padded"}) {
      const std::string command = "IN='" + Path(std::string(name) + ".wav") + "' OUT='" +
                                  Path(std::string(name) + ".raw") + "'; " + reader.command;
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    const Bytes compact = Read("today.raw");
    EXPECT_EQ(compact.size(), take.audioBytes - 4 * 333);
    EXPECT_EQ(Read("padded.raw"), compact);
  }
  EXPECT_GT(ran, 0) << "no reader to compare with";
}

// The bytes of the mapping that holds `address` that are in this process's page tables.
uint64_t ResidentBytes(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long start = 0, end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2 && line.find(':') > 12) {
      inside = at >= start && at < end;
    } else if (inside && line.rfind("Rss:", 0) == 0) {
      return std::stoull(line.substr(4)) * 1024;
    }
  }
  return ~uint64_t(0);
}

TEST_F(SystemCopyTest, AnInputLeftUnreadMapsItsNextWindowsWithoutFillingThem) {
  constexpr size_t window = 1 << 20;
  Write("in.raw", Bytes(4 * window, 0x5A));
  MappedFileSource source(window);
  ASSERT_TRUE(source.Open(Path("in.raw")));
  size_t got = 0;
  MappedView* view = nullptr;
  const uint8_t* first = source.Borrow(window, &got, &view);
  ASSERT_EQ(got, window);
  EXPECT_EQ(ResidentBytes(first), window) << "a window filled in advance";
  ReleaseView(view);
  source.LeaveUnread();
  const uint8_t* second = source.Borrow(window, &got, &view);
  ASSERT_EQ(got, window);
  EXPECT_EQ(ResidentBytes(second), 0u) << "no page read";
  EXPECT_EQ(second[window / 2], 0x5A) << "still there when something reads it";
  // How many pages around it the kernel maps with it is the kernel's choice (large folios
  // may bring the whole window).
  EXPECT_GT(ResidentBytes(second), 0u);
  ReleaseView(view);
}

// A long copy from a position off every edge, split at the output's next 2 MiB edge: every
// byte still there and in order. A long input on the output's file system gets its audio
// aligned by pages (by blocks where they are shared), a short one only where they are shared.
TEST_F(SystemCopyTest, ALongCopyIsSplitAtAnEdgeAndAlignedByPages) {
  FileSystem& files = SystemFiles();
  Bytes input(size_t(alignedCopyBytes), 0);
  for (size_t i = 0; i < input.size(); ++i) input[i] = uint8_t(i * 7 + i / 251);
  Write("long.raw", input);
  Write("short.raw", Bytes(input.begin(), input.begin() + 100000));
  const int from = ::open(Path("long.raw").c_str(), O_RDONLY | O_CLOEXEC);
  const int shortFrom = ::open(Path("short.raw").c_str(), O_RDONLY | O_CLOEXEC);
  const int to = ::open(Path("out.raw").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(from, 0);
  ASSERT_GE(shortFrom, 0);
  ASSERT_GE(to, 0);

  const uint32_t shortBlocks = files.SharedBlockBytes(shortFrom, to);
  const uint32_t longBlocks = files.SharedBlockBytes(from, to);
  EXPECT_GT(longBlocks, 0u) << "one file system";
  if (shortBlocks == 0) {
    EXPECT_EQ(longBlocks, uint32_t(::sysconf(_SC_PAGESIZE))) << "pages where none are shared";
  }

  const Bytes header(3001, 0xEE);
  ASSERT_EQ(::write(to, header.data(), header.size()), ssize_t(header.size()));
  const uint64_t offset = 1001, length = input.size() - offset - 7;
  uint64_t copied = 0;
  const int code = files.CopyRange(from, offset, to, length, &copied);
  ::close(to);
  ::close(shortFrom);
  ::close(from);
  if (CopyRefusedCode(code)) GTEST_SKIP() << "no copy inside this file system";
  ASSERT_EQ(code, 0);
  EXPECT_EQ(copied, length);
  Bytes expected = header;
  expected.insert(expected.end(), input.begin() + long(offset),
                  input.begin() + long(offset + length));
  EXPECT_EQ(Read("out.raw"), expected);
}

// Across file systems (the test folder and /dev/shm, where they differ) the copy still goes
// inside the system, every byte in order.
TEST_F(SystemCopyTest, ACopyAcrossFileSystemsStaysInsideTheSystem) {
  struct stat here, there;
  if (::stat(dir.c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 ||
      here.st_dev == there.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  Bytes input(3 << 20, 0);
  for (size_t i = 0; i < input.size(); ++i) input[i] = uint8_t(i * 13 + i / 509);
  Write("in.raw", input);
  const std::string out = "/dev/shm/system-copy-test-" + std::to_string(::getpid());
  const int from = ::open(Path("in.raw").c_str(), O_RDONLY | O_CLOEXEC);
  const int to = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(from, 0);
  ASSERT_GE(to, 0);
  const Bytes header(44, 0xEE);
  ASSERT_EQ(::write(to, header.data(), header.size()), ssize_t(header.size()));
  const uint64_t offset = 1001, length = input.size() - offset;
  uint64_t copied = 0;
  const int code = SystemFiles().CopyRange(from, offset, to, length, &copied);
  ::close(to);
  ::close(from);
  const Bytes result = Read(out);
  ::unlink(out.c_str());
  EXPECT_EQ(code, 0) << std::strerror(code);
  EXPECT_EQ(copied, length);
  Bytes expected = header;
  expected.insert(expected.end(), input.begin() + long(offset), input.end());
  EXPECT_EQ(result, expected);
}

// A real file system that shares blocks: an XFS image with reflink, mounted on a loop device
// (root, xfsprogs and loop devices needed; skipped where they are missing).
class SharedBlocksTest : public SystemCopyTest {
 protected:
  void SetUp() override {
    SystemCopyTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a loop image needs root";
    if (std::system("command -v mkfs.xfs >/dev/null") != 0) GTEST_SKIP() << "no mkfs.xfs";
    const std::string image = Path("xfs.img"), point = Path("mnt");
    fs::create_directories(point);
    const std::string make = "truncate -s 320M '" + image + "' && mkfs.xfs -q -m reflink=1 '" +
                             image + "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" +
                             point + "' 2>/dev/null";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "no loop device could be mounted";
    mounted = point;
  }
  void TearDown() override {
    if (!mounted.empty()) std::system(("umount '" + mounted + "'").c_str());
    SystemCopyTest::TearDown();
  }
  // The bytes of `path` in extents that FIEMAP flags as shared.
  static uint64_t SharedBytes(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    std::vector<uint8_t> space(sizeof(fiemap) + 256 * sizeof(fiemap_extent));
    auto* map = reinterpret_cast<fiemap*>(space.data());
    map->fm_length = ~uint64_t(0);
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = 256;
    uint64_t shared = 0;
    if (::ioctl(fd, FS_IOC_FIEMAP, map) == 0) {
      for (uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
        if (map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED) {
          shared += map->fm_extents[i].fe_length;
        }
      }
    }
    ::close(fd);
    return shared;
  }
  std::string mounted;
};

TEST_F(SharedBlocksTest, TheOutputsAudioSharesTheInputsBlocks) {
  Take take;
  take.channels = 2;
  take.bits = 16;
  take.audioBytes = 4 << 20;
  take.trailing = true;
  const std::string in = mounted + "/in.wav", out = mounted + "/out.wav";
  Write(in, MakeWav(take));  // an absolute path: on the mount
  ::sync();
  for (uint64_t cut : {uint64_t(0), uint64_t(4 * 1234), uint64_t(4 * 100001)}) {
    SCOPED_TRACE("cut " + std::to_string(cut));
    CopySeam files;
    const Outcome outcome = Trim(in, out, files, cut, true);
    EXPECT_EQ(outcome.copied, take.audioBytes - cut);
    // All but the partial blocks at the two ends of the audio.
    EXPECT_GE(SharedBytes(out), take.audioBytes - cut - 2 * 4096 - 4096);
    CopySeam plain;
    Trim(in, Path("today.wav"), plain, cut, false);
    EXPECT_EQ(WithoutPad(Read(out), outcome.pad), Read("today.wav"));
  }
}

}  // namespace
}  // namespace tenvora::tools
