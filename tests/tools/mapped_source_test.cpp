// The tool's mapped input: a file read through a moving window of its mapping, byte for byte
// as the file holds it across window edges, with borrowed bytes that stay valid after the
// window has moved on; and in the real graph, samples that point into the mapping and that
// the gate passes downstream as they are.
#include "tools/system/mapped_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "framework/graph_harness.h"
#include "tenvora/silence_gate.h"
#include "tests/support/leak_check.h"
#include "tests/support/module_path.h"
#include "tools/graph/mapped_allocator.h"
#include "tools/graph/wav_filters.h"
#include "tools/io/output_file.h"
#include "tools/levels/level_watch.h"
#include "tools/wav/wav_file.h"

namespace tenvora::tools {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
constexpr size_t window = MappedFileSource::granularity;  // the smallest window: many edges

// Bytes that differ from their neighbours, so that a shifted read shows.
Bytes Pattern(size_t length) {
  Bytes bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = uint8_t(i * 7 + i / 251);
  return bytes;
}

class MappedFileTest : public testing::Test {
 protected:
  void SetUp() override {
    path = fs::temp_directory_path() /
           ("mapped-source-test-" +
            std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + ".bin");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
  void WriteFile(const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  fs::path path;
};

TEST_F(MappedFileTest, BorrowAndReadDeliverTheFileAcrossWindowEdges) {
  // Lengths around the window's and steps that do not divide it (odd frames of 6 bytes).
  constexpr struct {
    size_t length, step;
  } cases[] = {{0, 6},
               {1, 6},
               {window - 1, 6},
               {window, 6},
               {window + 1, 6},
               {window + 5, 4},
               {3 * window + 7, 6},
               {3 * window, 960},
               {2 * window, window}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " bytes in steps of " << c.step);
    const Bytes file = Pattern(c.length);
    WriteFile(file);
    for (bool borrow : {true, false}) {
      SCOPED_TRACE(borrow ? "borrowed" : "read");
      MappedFileSource source(window);
      ASSERT_TRUE(source.Open(path.string()));
      EXPECT_EQ(source.Remaining(), c.length);
      Bytes got;
      std::vector<MappedView*> held;  // every view stays held to the end: still readable
      std::vector<std::pair<const uint8_t*, size_t>> pieces;
      for (;;) {
        size_t length = 0;
        if (borrow) {
          MappedView* view = nullptr;
          const uint8_t* bytes = source.Borrow(c.step, &length, &view);
          if (bytes == nullptr) break;
          ASSERT_NE(view, nullptr);
          held.push_back(view);
          pieces.emplace_back(bytes, length);
        } else {
          Bytes piece(c.step);
          length = source.Read(piece.data(), piece.size());
          got.insert(got.end(), piece.begin(), piece.begin() + long(length));
        }
        if (length == 0) break;
        ASSERT_LE(length, c.step);
      }
      // The borrowed bytes are read only now, after the source has moved past their windows.
      for (const auto& piece : pieces)
        got.insert(got.end(), piece.first, piece.first + piece.second);
      EXPECT_EQ(got, file);
      EXPECT_EQ(source.Remaining(), 0u);
      EXPECT_FALSE(source.Failed());
      source.Close();
      for (MappedView* view : held) ReleaseView(view);
    }
  }
}

#if !defined(_WIN32)  // Windows refuses to shorten a mapped file
// A file that shrinks while it is read: the pages past its new end read as zeros instead of
// ending the process with SIGBUS, and the source says the file changed. Truncated between
// two reads, so the order is certain.
TEST_F(MappedFileTest, AFileThatShrinksUnderTheMappingIsAChangeNotACrash) {
  const Bytes bytes = Pattern(4 * window);
  WriteFile(bytes);
  MappedFileSource source(window);
  ASSERT_TRUE(source.Open(path.string()));
  Bytes got(window);
  ASSERT_EQ(source.Read(got.data(), got.size()), got.size());
  EXPECT_FALSE(source.Changed());
  // Lent while the file was whole, read after it shrank (the gate open: the writer writes
  // these bytes straight to OUT).
  size_t lent = 0;
  MappedView* view = nullptr;
  const uint8_t* borrowed = source.Borrow(window, &lent, &view);
  ASSERT_NE(borrowed, nullptr);
  fs::resize_file(path, window / 2);
  // The writer's write(2) from the lost pages fails on its bytes, not on OUT.
  OutputFile out;
  const fs::path outPath = path.string() + ".out";
  ASSERT_TRUE(out.Open(outPath.string()));
  EXPECT_FALSE(out.Write(borrowed, lent));
  EXPECT_TRUE(out.BadBytes()) << out.Error();
  out.Abandon();
  EXPECT_FALSE(fs::exists(outPath));
  // A copy (the gate closed: the reader reads) meets zeros and a failure, never a signal.
  EXPECT_EQ(uint32_t(borrowed[lent - 1]) + borrowed[0], 0u) << "a missing page reads as zeros";
  EXPECT_LT(source.Read(got.data(), got.size()), got.size());
  EXPECT_TRUE(source.Failed());
  EXPECT_TRUE(source.Changed());
  ReleaseView(view);
}

// A file that shrinks while the gate is still closed (each buffer lent, then read as the gate
// measures it): the reading ends at the first buffer past the new end, not after faulting on
// every page of what the file was.
TEST_F(MappedFileTest, AFileThatShrinksEndsTheReadingAtItsFirstLostPage) {
  constexpr size_t step = window / 4;  // a buffer
  constexpr uint64_t whole = 64 * window, cut = 8 * window;
  WriteFile({});
  fs::resize_file(path, whole);  // a hole: read as zeros, no disk needed
  MappedFileSource source(window);
  ASSERT_TRUE(source.Open(path.string()));
  uint64_t at = 0, lentPastTheEnd = 0;
  for (;;) {
    size_t lent = 0;
    MappedView* view = nullptr;
    const uint8_t* bytes = source.Borrow(step, &lent, &view);
    if (bytes == nullptr) break;
    unsigned sum = 0;
    for (size_t i = 0; i < lent; i += 512) sum += bytes[i];  // the gate reads every sample
    EXPECT_EQ(sum, 0u);
    ReleaseView(view);
    if (at >= cut) lentPastTheEnd += lent;
    at += lent;
    if (at == step) fs::resize_file(path, cut);
  }
  EXPECT_LE(lentPastTheEnd, step) << "buffers lent past the new end";
  EXPECT_TRUE(source.Failed());
  EXPECT_TRUE(source.Changed());
}
#endif

TEST_F(MappedFileTest, AFileWrittenDuringTheRunIsAChange) {
  WriteFile(Pattern(window));
  MappedFileSource source(window);
  ASSERT_TRUE(source.Open(path.string()));
  EXPECT_FALSE(source.Changed());
  std::ofstream(path, std::ios::binary | std::ios::app) << "more";
  EXPECT_TRUE(source.Changed());
}

TEST_F(MappedFileTest, OnlyARegularFileIsMapped) {
  MappedFileSource source(window);
  EXPECT_FALSE(source.Open((path.parent_path() / "no-such-file.wav").string()));
  EXPECT_NE(source.ErrorCode(), 0);
  EXPECT_FALSE(source.Open(path.parent_path().string())) << "a folder";
}

// A renderer that records the audio it gets and whether each sample is the source's own.
class RecordingSink final : public RendererFilterBase {
 public:
  RecordingSink() : RendererFilterBase(nullptr, GUID_NULL) {}
  HRESULT ValidateInputType(const AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT RenderSample(IMediaSample* sample) override {
    BYTE* bytes = nullptr;
    if (sample->GetPointer(&bytes) != S_OK) return E_FAIL;
    audio.insert(audio.end(), bytes, bytes + sample->GetActualDataLength());
    lengths.push_back(sample->GetActualDataLength());
    if (dynamic_cast<MappedSample*>(sample) == nullptr) ++copies;
    arrived = true;
    return S_OK;
  }
  Bytes audio;
  std::vector<LONG> lengths;
  int copies = 0;
  std::atomic<bool> arrived{false};
};

class MappedGraphTest : public testing_support::LeakCheckedTest {
 protected:
  void SetUp() override {
    LeakCheckedTest::SetUp();
    module = LoadLibraryA(testing_support::ModulePath().c_str());
    ASSERT_NE(module, nullptr);
    auto getClassObject = ProcAddress<DllGetClassObjectFunction>(module, "DllGetClassObject");
    ASSERT_NE(getClassObject, nullptr);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject(CLSID_TenvoraFilter, IID_IClassFactory, factory.put_void()), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, gate.put_void()), S_OK);
    path = fs::temp_directory_path() / "mapped-graph-test.wav";
  }
  void TearDown() override {
    gate.reset();
    if (module != nullptr) FreeLibrary(module);
    std::error_code ignored;
    fs::remove(path, ignored);
    LeakCheckedTest::TearDown();
  }

  HMODULE module = nullptr;
  ComPtr<IBaseFilter> gate;
  fs::path path;
};

// The pool of samples, which makes each one as it is first wanted: never more than cBuffers
// out, a returned one lent again before another is made, and none once decommitted.
TEST(MappedAllocatorTest, ThePoolHoldsItsCountAndTakesReturnedSamplesFirst) {
  ComPtr<MappedAllocator> pool(new MappedAllocator);
  ALLOCATOR_PROPERTIES request = {3, 4096, 1, 0}, actual = {};
  ASSERT_EQ(pool->SetProperties(&request, &actual), S_OK);
  IMediaSample* out = nullptr;
  EXPECT_EQ(pool->GetBuffer(&out, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  ASSERT_EQ(pool->Commit(), S_OK);
  IMediaSample* samples[3] = {};
  for (IMediaSample*& sample : samples) {
    ASSERT_EQ(pool->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    ASSERT_NE(sample, nullptr);
  }
  EXPECT_NE(samples[0], samples[1]);
  EXPECT_NE(samples[1], samples[2]);
  EXPECT_NE(samples[0], samples[2]);
  EXPECT_EQ(pool->GetBuffer(&out, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT)
      << "a fourth sample while three are out";
  samples[1]->Release();
  ASSERT_EQ(pool->GetBuffer(&out, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
  EXPECT_EQ(out, samples[1]) << "the returned sample, lent again";
  samples[1] = out;
  EXPECT_EQ(pool->GetBuffer(&out, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  ASSERT_EQ(pool->Decommit(), S_OK);
  EXPECT_EQ(pool->GetBuffer(&out, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  for (IMediaSample* sample : samples) sample->Release();
  // Committed again, with fewer: the samples made before are lent again.
  request.cBuffers = 2;
  ASSERT_EQ(pool->SetProperties(&request, &actual), S_OK);
  ASSERT_EQ(pool->Commit(), S_OK);
  IMediaSample* again[2] = {};
  for (IMediaSample*& sample : again) {
    ASSERT_EQ(pool->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    EXPECT_NE(std::find(std::begin(samples), std::end(samples), sample), std::end(samples));
  }
  for (IMediaSample* sample : again) sample->Release();
}

// 24-bit stereo (6-byte frames, which no window edge respects), then a trailing chunk.
Bytes WavFile(const Bytes& audio) {
  Bytes file;
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) file.push_back(uint8_t(v >> (8 * i)));
  };
  auto put16 = [&](uint16_t v) { file.push_back(uint8_t(v)), file.push_back(uint8_t(v >> 8)); };
  auto id = [&](const char* name) { file.insert(file.end(), name, name + 4); };
  id("RIFF"), put32(uint32_t(4 + 24 + 8 + audio.size() + 12)), id("WAVE");
  id("fmt "), put32(16), put16(1), put16(2), put32(8000), put32(8000 * 6), put16(6), put16(24);
  id("data"), put32(uint32_t(audio.size()));
  file.insert(file.end(), audio.begin(), audio.end());
  id("note"), put32(4), put32(0x12345678);
  return file;
}

TEST_F(MappedGraphTest, TheGatePassesTheSamplesThatPointIntoTheMapping) {
  Bytes audio = Pattern(3 * window + 6 * 101);  // loud from the start: nothing is dropped
  for (uint8_t& byte : audio) byte |= 0x40;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(WavFile(audio).data()),
             std::streamsize(WavFile(audio).size()));
  MappedFileSource input(window);
  ASSERT_TRUE(input.Open(path.string()));
  WavReader reader(input);
  WavError error;
  ASSERT_TRUE(reader.ReadHeader(&error)) << error.message;
  ASSERT_TRUE(reader.CanBorrow());
  ComPtr<ISilenceGateControl> control;
  ASSERT_EQ(gate.As(IID_ISilenceGateControl, &control), S_OK);
  LONG threshold = 0;
  ASSERT_TRUE(SUCCEEDED(control->SetThreshold(&threshold)));
  {
    GraphHarness harness;
    auto* source = new WavSourceFilter(&reader, 960 * 6);
    ComPtr<IBaseFilter> sourceFace(source->FilterFace());
    auto* sink = new RecordingSink;
    ComPtr<IBaseFilter> sinkFace(sink->FilterFace());
    ASSERT_EQ(harness.Build(sourceFace.get(), source->OutputPin()->PinFace(), gate.get(),
                            sinkFace.get(), sink->InputPin()->PinFace(), &source->Type()),
              S_OK);
    EXPECT_TRUE(static_cast<WavSourcePin*>(source->OutputPin())->Lends())
        << "the gate takes the source's own writable allocator";
    LONG code = 0;
    ASSERT_EQ(harness.RunToCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(sink->audio, audio);
    EXPECT_FALSE(sink->lengths.empty());
    EXPECT_EQ(sink->copies, 0) << "every sample reached the sink as the source made it";
    harness.TearDown();
  }
  WavError trailerError;
  ASSERT_TRUE(reader.ReadTrailer(&trailerError));
  ASSERT_EQ(reader.Trailing().size(), 1u);
  EXPECT_EQ(reader.Trailing()[0].bytes, (Bytes{0x78, 0x56, 0x34, 0x12}));
}

// Buffer by buffer while the gate is closed, since it decides on each; once audio has passed
// it (the sink's flag), whole runs of buffers at a time, which it passes as they are.
TEST_F(MappedGraphTest, OnceTheGateIsOpenTheSourceLendsWholeRuns) {
  constexpr uint32_t bufferBytes = 960 * 6;
  Bytes audio(40 * bufferBytes, 0);  // silence for 40 buffers, then loud to the end
  Bytes loud = Pattern(3 * window + 6 * 101);
  for (uint8_t& byte : loud) byte |= 0x40;
  audio.insert(audio.end(), loud.begin(), loud.end());
  const Bytes file = WavFile(audio);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  MappedFileSource input(window);
  ASSERT_TRUE(input.Open(path.string()));
  WavReader reader(input);
  WavError error;
  ASSERT_TRUE(reader.ReadHeader(&error)) << error.message;
  ComPtr<ISilenceGateControl> control;
  ASSERT_EQ(gate.As(IID_ISilenceGateControl, &control), S_OK);
  LONG threshold = 1000;
  ASSERT_TRUE(SUCCEEDED(control->SetThreshold(&threshold)));
  {
    GraphHarness harness;
    auto* source = new WavSourceFilter(&reader, bufferBytes);
    ComPtr<IBaseFilter> sourceFace(source->FilterFace());
    auto* sink = new RecordingSink;
    ComPtr<IBaseFilter> sinkFace(sink->FilterFace());
    source->FollowGate(&sink->arrived);
    LevelWatch levels(24, 2, 8000, 6);
    source->WatchLevels(&levels);
    ASSERT_EQ(harness.Build(sourceFace.get(), source->OutputPin()->PinFace(), gate.get(),
                            sinkFace.get(), sink->InputPin()->PinFace(), &source->Type()),
              S_OK);
    LONG code = 0;
    ASSERT_EQ(harness.RunToCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_TRUE(sink->audio == loud) << "exactly the loud part, byte for byte";
    ASSERT_GE(sink->lengths.size(), 2u);
    EXPECT_EQ(sink->lengths[0], LONG(bufferBytes)) << "the buffer that opened the gate";
    const auto longest = *std::max_element(sink->lengths.begin() + 1, sink->lengths.end());
    EXPECT_GT(longest, LONG(bufferBytes)) << "later samples carry runs of buffers";
    for (size_t i = 0; i + 1 < sink->lengths.size(); ++i) {
      EXPECT_EQ(sink->lengths[i] % LONG(bufferBytes), 0) << "sample " << i << ": whole buffers";
    }
    EXPECT_EQ(sink->copies, 0);
    // The level watch still sees one column per buffer the gate would have decided on.
    EXPECT_EQ(levels.Levels().Buffers(), (audio.size() + bufferBytes - 1) / bufferBytes);
    harness.TearDown();
  }
}

}  // namespace
}  // namespace tenvora::tools
