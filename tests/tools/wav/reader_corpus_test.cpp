// tenvora-gate on a WAV reader's own test corpus: SciPy's (Debian's python3-scipy). Every file
// SciPy reads as PCM or float, the tool trims, from a file and from a pipe: the output is the
// input's own form (RIFX stays RIFX), format chunk and bytes from the cut, and SciPy reads it
// back as the input's samples from there. The cut is SciPy's reading of the samples against
// the threshold. Files SciPy refuses are read or refused plainly, never a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/riff_builder.h"
#include "tests/support/tool_folder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using tenvora::testing_support::ChunkOf;
using tenvora::testing_support::ToolFolderTest;

// The Python that has SciPy (the system's, where another comes first on the PATH) and the
// folder of SciPy's WAV corpus; empty where there is none.
struct Corpus {
  std::string python, folder;
};
// Prints, for each WAV file of the folder given, "NAME OK FRAMES FIRST" where SciPy reads it
// (FIRST: the first frame with a sample at -40 dBFS or louder; -1 for none) or "NAME REFUSED";
// with two files, "SAME" where SciPy reads the second as the first's samples from frame N on.
const char* const oracle = R"(
import glob, os, sys, warnings
import numpy as np
import scipy.io.wavfile as wavfile
warnings.simplefilter('ignore')

def levels(data):
    if data.dtype.kind == 'f':
        return np.abs(data.astype(np.float64))
    if data.dtype.kind == 'u':
        return np.abs(data.astype(np.float64) - 128) / 128
    return np.abs(data.astype(np.float64)) / float(2 ** (8 * data.dtype.itemsize - 1))

if sys.argv[1] == 'list':
    for name in sorted(glob.glob(os.path.join(sys.argv[2], '*.wav'))):
        try:
            rate, data = wavfile.read(name)
        except Exception:
            print(os.path.basename(name), 'REFUSED')
            continue
        loud = levels(data).reshape(len(data), -1).max(axis=1) >= 0.01
        first = int(np.argmax(loud)) if loud.any() else -1
        print(os.path.basename(name), 'OK', rate, len(data), first)
else:
    _, a = wavfile.read(sys.argv[2])
    _, b = wavfile.read(sys.argv[3])
    start = int(sys.argv[4])
    print('SAME' if a.dtype == b.dtype and np.array_equal(a[start:], b) else 'DIFFERENT')
)";

struct Entry {
  std::string name;
  bool read = false;
  uint32_t rate = 0;
  long frames = 0, first = -1;
};

class ReaderCorpusTest : public ToolFolderTest {
 protected:
  Corpus FindCorpus() const {
    for (const char* python : {"python3", "/usr/bin/python3"}) {
      if (Shell(std::string(python) +
                " -c 'import os, scipy.io.wavfile as w; print(os.path.dirname(w.__file__))' "
                ">where.txt 2>/dev/null") != 0)
        continue;
      std::string dir = Text("where.txt");
      dir.erase(dir.find_last_not_of("\n") + 1);
      dir += "/tests/data";
      if (fs::is_directory(dir)) return {python, dir};
    }
    return {};
  }
  std::vector<Entry> List(const Corpus& corpus) {
    Write("oracle.py", Bytes(oracle, oracle + std::char_traits<char>::length(oracle)));
    EXPECT_EQ(Shell(corpus.python + " oracle.py list '" + corpus.folder + "' >list.txt 2>list.err"),
              0)
        << Text("list.err");
    std::vector<Entry> entries;
    std::istringstream lines(Text("list.txt"));
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      Entry e;
      std::string verdict;
      fields >> e.name >> verdict;
      e.read = verdict == "OK";
      if (e.read) fields >> e.rate >> e.frames >> e.first;
      entries.push_back(e);
    }
    return entries;
  }
};

TEST_F(ReaderCorpusTest, EveryFileSciPyReadsIsTrimmed) {
  const Corpus corpus = FindCorpus();
  if (corpus.folder.empty())
    GTEST_SKIP() << "SciPy's test corpus is not installed (Debian package python3-scipy)";
  const std::string& folder = corpus.folder;
  const std::vector<Entry> entries = List(corpus);
  ASSERT_GE(entries.size(), 20u) << Text("list.txt");
  size_t trimmed = 0;
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.name);
    const std::string in = folder + "/" + e.name;
    // 1 ms buffers, -40 dBFS: the cut falls inside these short files.
    const std::string tool = std::string(TENVORA_GATE) + " -b 1 -t -40dB --keep 0 ";
    const int status = Shell(tool + "'" + in + "' out.wav >report.txt 2>&1");
    if (!e.read) {
      // (mu-law, which SciPy does not decode, the tool trims.)
      EXPECT_TRUE(status == 0 || status == 3) << "read, or refused plainly\n" << Text("report.txt");
      continue;
    }
    EXPECT_EQ(status, 0) << Text("report.txt");
    if (status != 0) continue;
    ASSERT_EQ(Shell("cat '" + in + "' | " + tool + "-q - - 2>piped.err | cat >piped.wav"), 0)
        << Text("piped.err");
    ASSERT_GE(e.first, 0) << "every file of the corpus has sound";
    const long bufferFrames = std::max<long>(1, long(e.rate) / 1000);
    const long start = e.first / bufferFrames * bufferFrames;
    const Bytes input = Read(in);
    const Bytes fmt = ChunkOf(input, "fmt ");
    ASSERT_GE(fmt.size(), 16u);
    const Bytes data = ChunkOf(input, "data");
    const size_t frameBytes = data.size() / size_t(e.frames);  // SciPy's frames
    const Bytes want(data.begin() + long(size_t(start) * frameBytes),
                     data.begin() + long(size_t(e.frames) * frameBytes));
    for (const char* output : {"out.wav", "piped.wav"}) {
      SCOPED_TRACE(output);
      const Bytes out = Read(output);
      ASSERT_GE(out.size(), 12u);
      EXPECT_EQ(std::string(out.begin(), out.begin() + 4),
                std::string(input.begin(), input.begin() + 4))
          << "the input's own form";
      EXPECT_EQ(ChunkOf(out, "fmt "), fmt);
      EXPECT_TRUE(ChunkOf(out, "data") == want)
          << ChunkOf(out, "data").size() << " bytes of audio, want " << want.size()
          << " from frame " << start;
      Shell(corpus.python + " oracle.py same '" + in + "' " + output + " " + std::to_string(start) +
            " >same.txt 2>&1");
      EXPECT_EQ(Text("same.txt"), "SAME\n");
    }
    ++trimmed;
  }
  // Debian 12's SciPy 1.10 holds 20 files, 16 of which it reads.
  EXPECT_GE(trimmed, 16u);
}

}  // namespace
