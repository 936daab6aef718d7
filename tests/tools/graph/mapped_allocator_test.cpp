// The tool's mapped input in the real graph, on both systems' mappings: samples that point
// into the mapping (the mapped allocator's), which the gate passes downstream as they are.
#include "tools/graph/mapped_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <vector>

#include "framework/graph_harness.h"
#include "tenvora/silence_gate.h"
#include "tests/support/leak_check.h"
#include "tests/support/module_path.h"
#include "tests/support/riff_builder.h"
#include "tests/support/scratch_folder.h"
#include "tools/graph/wav_filters.h"
#include "tools/io/output_file.h"
#include "tools/levels/level_watch.h"
#include "tools/system/mapped_source.h"
#include "tools/wav/wav_file.h"

namespace tenvora::tools {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using testing_support::Pattern;
constexpr size_t window = MappedFileSource::granularity;  // the smallest window: many edges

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
  }
  void TearDown() override {
    gate.reset();
    if (module != nullptr) FreeLibrary(module);
    LeakCheckedTest::TearDown();
  }

  HMODULE module = nullptr;
  ComPtr<IBaseFilter> gate;
  const testing_support::ScratchFolder folder;
  const fs::path path = folder.dir / "mapped-graph.wav";
};

// 24-bit stereo (6-byte frames, which no window edge respects), then a trailing chunk.
Bytes WavFile(const Bytes& audio) {
  Bytes chunks, note;
  testing_support::PutChunk(chunks, "fmt ", testing_support::PcmFormat(2, 8000, 24));
  testing_support::PutChunk(chunks, "data", audio);
  testing_support::Put32(note, 0x12345678);
  testing_support::PutChunk(chunks, "note", note);
  return testing_support::RiffWave(chunks);
}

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
