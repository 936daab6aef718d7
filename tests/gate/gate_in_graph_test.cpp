// The built module in a real filter graph (the runtime's natively, the platform's under Wine):
// a test source, the Tenvora Filter created through the module's class factory, and a test
// sink, connected by the graph; quiet buffers in, loud ones out.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <thread>

#include "framework/graph_harness.h"
#include "tenvora/silence_gate.h"
#include "tests/support/graph_filters.h"
#include "tests/support/leak_check.h"
#include "tests/support/module_path.h"

namespace tenvora {
namespace {

using testing_support::MakeWaveType;
using testing_support::SinkFilter;
using testing_support::SourceFilter;

constexpr auto Frames = testing_support::StereoFrames;

class GateInGraphTest : public testing_support::LeakCheckedTest {
 protected:
  void SetUp() override {
    LeakCheckedTest::SetUp();
    module = LoadLibraryA(testing_support::ModulePath().c_str());
    ASSERT_NE(module, nullptr);
    canUnloadNow = ProcAddress<DllCanUnloadNowFunction>(module, "DllCanUnloadNow");
    auto getClassObject = ProcAddress<DllGetClassObjectFunction>(module, "DllGetClassObject");
    ASSERT_NE(getClassObject, nullptr);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject(CLSID_TenvoraFilter, IID_IClassFactory, factory.put_void()), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, gate.put_void()), S_OK);
    ASSERT_EQ(gate.As(IID_ISilenceGateControl, &control), S_OK);
    MakeWaveType(&type, 16, 2);
  }

  void TearDown() override {
    gateIn.reset();
    gateOut.reset();
    EXPECT_EQ(harness.TearDown(), 0) << "the test's own filters are gone";
    control.reset();
    gate.reset();
    ClearMediaTypeRecord(&type);
    if (module != nullptr) {
      EXPECT_EQ(canUnloadNow(), S_OK) << "every object of the module is gone";
      FreeLibrary(module);
    }
    LeakCheckedTest::TearDown();
  }

  // Adds the source, the gate and the sink, and connects them the way an application does:
  // directly with the source's type, or through the graph's own connection logic.
  void BuildGraph(bool readOnlySource = false, bool intelligent = false) {
    sourceFilter = new SourceFilter(type);
    sourceFilter->pin->readOnly = readOnlySource;
    sourceFilter->pin->bufferBytes = sourceBufferBytes;
    ComPtr<IBaseFilter> source(sourceFilter->FilterFace());
    sinkFilter = new SinkFilter;
    ComPtr<IBaseFilter> sink(sinkFilter->FilterFace());
    ASSERT_EQ(harness.Build(source.get(), sourceFilter->pin->PinFace(), gate.get(), sink.get(),
                            sinkFilter->InputPin()->PinFace(), &type, intelligent),
              S_OK);
    gateIn = ComPtr<IPin>(harness.FilterInput());
    gateOut = ComPtr<IPin>(harness.FilterOutput());
  }

  // Streams `buffers` (100 time units apart) from the source's streaming thread to the end of
  // the stream, and stops.
  void Stream(const std::vector<std::vector<BYTE>>& buffers) {
    std::vector<testing_support::ScriptedBuffer> script;
    for (const auto& data : buffers) script.push_back({data, REFERENCE_TIME(100 * script.size())});
    sourceFilter->pin->Script(std::move(script), &delivered);
    LONG code = 0;
    EXPECT_EQ(harness.RunToCompletion(30000, &code), S_OK);  // a bound for valgrind, not a pace
    EXPECT_EQ(code, EC_COMPLETE);
  }

  // The events the graph holds, in order, without the graph's own clock notices.
  std::vector<std::array<LONG_PTR, 3>> DrainEvents() {
    std::vector<std::array<LONG_PTR, 3>> all;
    for (const GraphEvent& e : harness.DrainEvents()) all.push_back({e.code, e.first, e.second});
    return all;
  }

  void ChangeTypesWhileStreaming(bool readOnlySource);

  LONG sourceBufferBytes = 4096;  // the source's buffers, as BuildGraph makes it

  GraphHarness harness;  // made first: it counts what the test makes after it
  HMODULE module = nullptr;
  DllCanUnloadNowFunction canUnloadNow = nullptr;
  ComPtr<IBaseFilter> gate;
  ComPtr<ISilenceGateControl> control;
  ComPtr<IPin> gateIn, gateOut;
  SourceFilter* sourceFilter = nullptr;
  SinkFilter* sinkFilter = nullptr;
  MediaType type;
  std::vector<IMediaSample*> delivered;
};

TEST_F(GateInGraphTest, DropsTheQuietLeadInAndPassesTheRestInTheSameBuffers) {
  BuildGraph();
  IMemAllocator* upstream = sourceFilter->pin->Allocator();
  ASSERT_NE(upstream, nullptr);
  EXPECT_EQ(upstream, sinkFilter->InputPin()->Allocator())
      << "one allocator serves all three filters";

  LONG threshold = 1000;
  ASSERT_EQ(control->SetThreshold(&threshold), S_FALSE);
  const std::vector<std::vector<BYTE>> buffers = {Frames(256, 10, -20), Frames(256, 999, -999),
                                                  Frames(256, 300, -1200), Frames(256, 0, 0),
                                                  Frames(100, 5, 5)};
  Stream(buffers);

  ASSERT_EQ(sinkFilter->received.size(), 3u) << "the two quiet buffers were dropped";
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sinkFilter->received[i].data, buffers[i + 2]) << "passed bit-exact";
    EXPECT_EQ(sinkFilter->received[i].sample, delivered[i + 2]) << "the very sample";
    EXPECT_EQ(sinkFilter->received[i].start, REFERENCE_TIME(100 * (i + 2)));
  }
  auto all = DrainEvents();
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all[0][0], EC_QUALITY_CHANGE) << "the first dropped sample";
  EXPECT_EQ(all[1][0], EC_GATE_OPENED);
  EXPECT_EQ(all[1][1], 300);
  EXPECT_EQ(all[1][2], 1200);
  EXPECT_EQ(
      std::count_if(all.begin(), all.end(), [](auto& e) { return e[0] == EC_QUALITY_CHANGE; }), 1);
  EXPECT_EQ(all.back()[0], EC_COMPLETE);

  ULONGLONG seconds = 99;
  EXPECT_EQ(control->GetElapsedSeconds(&seconds), S_FALSE);
  EXPECT_EQ(seconds, 0u) << "2448 bytes are far less than a second";
}

TEST_F(GateInGraphTest, TheGraphsOwnConnectionSharesTheAllocatorToo) {
  BuildGraph(/*readOnlySource=*/false, /*intelligent=*/true);
  ASSERT_NE(sourceFilter->pin->Allocator(), nullptr);
  EXPECT_EQ(sourceFilter->pin->Allocator(), sinkFilter->InputPin()->Allocator());
  LONG threshold = 50;
  control->SetThreshold(&threshold);
  Stream({Frames(64, 10, 10), Frames(64, 60, 0)});
  ASSERT_EQ(sinkFilter->received.size(), 1u);
  EXPECT_EQ(sinkFilter->received[0].sample, delivered[1]);
}

TEST_F(GateInGraphTest, ReadOnlyUpstreamBuffersAreCopied) {
  BuildGraph(/*readOnlySource=*/true);
  EXPECT_NE(sourceFilter->pin->Allocator(), sinkFilter->InputPin()->Allocator())
      << "the filter writes, so downstream gets buffers of its own";
  const std::vector<std::vector<BYTE>> buffers = {Frames(64, 1, 2), Frames(64, -3, 4)};
  Stream(buffers);
  ASSERT_EQ(sinkFilter->received.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sinkFilter->received[i].data, buffers[i]);
    EXPECT_NE(sinkFilter->received[i].sample, delivered[i]) << "a copy";
    EXPECT_EQ(sinkFilter->received[i].start, REFERENCE_TIME(100 * i)) << "times carried";
  }
}

// 24-bit stereo frames, every one with the given left and right samples.
std::vector<BYTE> Frames24(size_t count, int32_t left, int32_t right) {
  std::vector<BYTE> bytes;
  for (size_t i = 0; i < count; ++i) {
    for (int32_t value : {left, right}) {
      for (int shift : {0, 8, 16}) bytes.push_back(BYTE(uint32_t(value) >> shift));
    }
  }
  return bytes;
}

// Samples that bring a new type between two buffers, pushed while paused: from 16-bit mono to
// 16-bit stereo, then (the gate closed again) to 24-bit stereo, all at 8000 frames a second.
// The gate measures each with its own type and counts the seconds in it: each change is
// followed by two seconds of audio, which in the type before would be four and three.
void GateInGraphTest::ChangeTypesWhileStreaming(bool readOnlySource) {
  MakeWaveType(&type, 16, 1, 8000);
  MediaType stereo16, stereo24;
  MakeWaveType(&stereo16, 16, 2, 8000);
  MakeWaveType(&stereo24, 24, 2, 8000);
  sourceBufferBytes = 48000;
  BuildGraph(readOnlySource);
  LONG threshold = 1000;
  control->SetThreshold(&threshold);
  ASSERT_EQ(harness.Pause(), S_OK);
  auto push = [&](const std::vector<BYTE>& data, const AM_MEDIA_TYPE* carried) {
    return sourceFilter->pin->Push(data, 0, nullptr, carried);
  };

  EXPECT_EQ(push(Frames(256, 3, 3), nullptr), S_OK);
  // Read as mono, the right channel's 2000 would be the first peak too.
  const std::vector<BYTE> second = Frames(8000, 10, 2000);
  EXPECT_EQ(push(second, &stereo16), S_OK);
  EXPECT_EQ(push(second, nullptr), S_OK);
  ULONGLONG seconds = 0;
  control->GetElapsedSeconds(&seconds);
  EXPECT_EQ(seconds, 2u) << "64000 bytes of 16-bit stereo";

  threshold = 50000;  // beyond any 16-bit sample
  control->SetThreshold(&threshold);
  const std::vector<BYTE> third = Frames24(8000, 100000, -3000);
  EXPECT_EQ(push(third, &stereo24), S_OK);
  EXPECT_EQ(push(third, nullptr), S_OK);
  control->GetElapsedSeconds(&seconds);
  EXPECT_EQ(seconds, 2u) << "96000 bytes of 24-bit stereo";
  ASSERT_EQ(harness.Stop(), S_OK);

  ASSERT_EQ(sinkFilter->received.size(), 4u) << "the quiet mono buffer dropped";
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(sinkFilter->received[i].data, i < 2 ? second : third) << "buffer " << i;
    EXPECT_EQ(sinkFilter->received[i].carriedBits, i == 0   ? 16
                                                   : i == 2 ? 24
                                                            : 0)
        << "buffer " << i << " brings its type downstream";
  }
  // The quiet mono buffer brought no type; the stereo ones did.
  const auto& sent = sourceFilter->pin->carriedRecords;
  ASSERT_EQ(sent.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const AM_MEDIA_TYPE* received = sinkFilter->received[2 * i].typeRecord;
    ASSERT_NE(received, nullptr);
    if (readOnlySource) {
      EXPECT_NE(received, sent[i]) << "a copy holds a type record of its own";
    } else {
      EXPECT_EQ(received, sent[i]) << "the sample itself went through";
    }
  }
  std::vector<std::array<LONG_PTR, 3>> openings;
  for (const auto& event : DrainEvents()) {
    if (event[0] == EC_GATE_OPENED) openings.push_back(event);
  }
  ASSERT_EQ(openings.size(), 2u);
  EXPECT_EQ(openings[0][1], 10) << "measured as stereo";
  EXPECT_EQ(openings[0][2], 2000);
  EXPECT_EQ(openings[1][1], 100000) << "measured as 24 bits";
  EXPECT_EQ(openings[1][2], 3000);
}

TEST_F(GateInGraphTest, ATypeBroughtByASampleIsMeasuredWithInPlace) {
  ChangeTypesWhileStreaming(/*readOnlySource=*/false);
  EXPECT_EQ(sourceFilter->pin->Allocator(), sinkFilter->InputPin()->Allocator()) << "in place";
}

TEST_F(GateInGraphTest, ATypeBroughtByASampleIsMeasuredWithInACopy) {
  ChangeTypesWhileStreaming(/*readOnlySource=*/true);
  EXPECT_NE(sourceFilter->pin->Allocator(), sinkFilter->InputPin()->Allocator()) << "copied";
}

TEST_F(GateInGraphTest, ControlCallsWhileStreaming) {
  BuildGraph();
  // A fixed amount of work with a yield after each call, so that a scheduler that runs one
  // thread at a time (valgrind's) still gets to the streaming thread.
  constexpr int controlRounds = 400;
  std::thread application([&] {
    ULONGLONG seconds = 0;
    for (int round = 0; round < controlRounds; ++round) {
      EXPECT_EQ(control->GetElapsedSeconds(&seconds), S_FALSE);
      std::this_thread::yield();
      EXPECT_EQ(control->SetDropAll(0), S_FALSE);
      std::this_thread::yield();  // leaves the streaming thread its turns under valgrind
    }
  });
  std::vector<std::vector<BYTE>> buffers(200, Frames(1024, 100, 100));
  Stream(buffers);
  application.join();
  EXPECT_EQ(sinkFilter->received.size(), 200u);
  ULONGLONG seconds = 0;
  control->GetElapsedSeconds(&seconds);
  EXPECT_EQ(seconds, 200u * 4096 / 176400);
}

TEST_F(GateInGraphTest, DropAllAndRestartKeepTheGateState) {
  BuildGraph();
  ASSERT_EQ(control->SetDropAll(1), S_FALSE);
  Stream({Frames(16, 9000, 9000)});
  EXPECT_TRUE(sinkFilter->received.empty());
  ASSERT_EQ(control->SetDropAll(0), S_FALSE);
  Stream({Frames(16, 1, 1)});
  EXPECT_EQ(sinkFilter->received.size(), 1u) << "an open gate stays open across a stop";
}

TEST_F(GateInGraphTest, SeekingThroughTheOutputPinReachesTheSource) {
  BuildGraph();
  ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(gateOut.As(IID_IMediaSeeking, &seeking), S_OK);
  LONGLONG position = 5000000, duration = 0;
  EXPECT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                  AM_SEEKING_NoPositioning),
            S_OK);
  EXPECT_EQ(sourceFilter->pin->seekRequests, std::vector<LONGLONG>{5000000});
  EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 123456789);
  ComPtr<IMediaPosition> position2;
  EXPECT_EQ(gateOut.As(IID_IMediaPosition, &position2), S_OK);
  ComPtr<IPin> back;
  EXPECT_EQ(seeking.As(IID_IPin, &back), S_OK) << "the pass-through is part of the pin";
  EXPECT_EQ(back.get(), gateOut.get());
}

TEST_F(GateInGraphTest, FlushesAndEndOfStreamTravelDownstream) {
  BuildGraph();
  ASSERT_EQ(harness.Pause(), S_OK);
  EXPECT_EQ(sourceFilter->pin->SendBeginFlush(), S_OK);
  EXPECT_TRUE(sinkFilter->flushed);
  EXPECT_EQ(sourceFilter->pin->SendEndFlush(), S_OK);
  EXPECT_FALSE(sinkFilter->InputPin()->IsFlushing());
  EXPECT_EQ(sourceFilter->pin->SendNewSegment(0, 1000, 1.0), S_OK);
  EXPECT_EQ(sourceFilter->pin->SendEndOfStream(), S_OK);
  EXPECT_EQ(sinkFilter->endOfStreams, 1);
}

TEST_F(GateInGraphTest, RefusedTypesAndPinLookup) {
  ComPtr<IPin> in;
  ASSERT_EQ(gate->FindPin(u"In", in.put()), S_OK);
  ComPtr<IPin> none;
  EXPECT_EQ(gate->FindPin(u"in", none.put()), VFW_E_NOT_FOUND);
  EXPECT_EQ(gate->FindPin(u"Input", none.put()), VFW_E_NOT_FOUND);
  EXPECT_EQ(none.get(), nullptr);

  const struct {
    const char* name;
    WORD bits, channels, tag;
    ULONG formatBytes;
    HRESULT expected;
  } cases[] = {
      {"16-bit stereo PCM", 16, 2, WAVE_FORMAT_PCM, 18, S_OK},
      {"a 16-byte PCMWAVEFORMAT block", 16, 2, WAVE_FORMAT_PCM, 16, S_OK},
      {"24-bit stereo extensible", 24, 2, WAVE_FORMAT_EXTENSIBLE, 40, S_OK},
      {"8-bit mono", 8, 1, WAVE_FORMAT_PCM, 18, S_OK},
      {"32 bits", 32, 2, WAVE_FORMAT_PCM, 18, S_FALSE},
      {"12 bits", 12, 1, WAVE_FORMAT_PCM, 18, S_FALSE},
      {"three channels", 16, 3, WAVE_FORMAT_PCM, 18, S_FALSE},
      {"float", 32, 2, 3, 18, S_FALSE},
      {"format block shorter than the fields read", 16, 2, WAVE_FORMAT_PCM, 15, S_FALSE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MediaType candidate;
    MakeWaveType(&candidate, c.bits, c.channels, 44100, c.tag, c.formatBytes);
    EXPECT_EQ(in->QueryAccept(&candidate), c.expected);
  }
  MediaType video;
  MakeWaveType(&video, 16, 2);
  video.majortype = MEDIATYPE_Video;
  EXPECT_EQ(in->QueryAccept(&video), S_FALSE);
  MediaType noFormat;
  MakeWaveType(&noFormat, 16, 2);
  noFormat.formattype = FORMAT_None;
  EXPECT_EQ(in->QueryAccept(&noFormat), S_FALSE);
}

}  // namespace
}  // namespace tenvora
