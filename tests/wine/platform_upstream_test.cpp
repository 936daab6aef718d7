// The Tenvora Filter after the platform's own filters, under Wine: a WAV file read by the
// platform's file source and WAVE parser, passed through the platform's sample grabber
// (which connects its output without ever calling IMemInputPin::NotifyAllocator and then
// delivers the parser's samples), then the filter, then a test sink that records every byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tenvora/silence_gate.h"
#include "tests/support/graph_filters.h"
#include "tests/support/module_path.h"
#include "tests/support/wav_writer.h"
#include "tests/wine/platform_graph.h"

namespace tenvora {
namespace {

using GetClassObjectRoutine = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

constexpr DWORD sampleRate = 44100;
constexpr LONG threshold = 1000;

// 16-bit stereo: a quiet second (peaks below the threshold), then two loud seconds whose
// values never repeat in step, so that only the right bytes in the right order match.
std::vector<BYTE> TestAudio(size_t* loudStart) {
  std::vector<BYTE> bytes;
  auto put = [&](int16_t value) {
    bytes.push_back(BYTE(value));
    bytes.push_back(BYTE(uint16_t(value) >> 8));
  };
  for (DWORD i = 0; i < sampleRate; ++i) {
    put(int16_t(int(i % 97) - 48));
    put(int16_t(int(i % 89) - 44));
  }
  *loudStart = bytes.size();
  for (DWORD i = 0; i < 2 * sampleRate; ++i) {
    put(int16_t(2000 + int(i * 7919 % 20011)));
    put(int16_t(-2000 - int(i * 104729 % 19997)));
  }
  return bytes;
}

using testing_support::FirstPin;

class PlatformUpstreamTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    data = TestAudio(&loudStart);
    ASSERT_TRUE(testing_support::WriteWav(wavPath, data, sampleRate));
    module = LoadLibraryA(testing_support::ModulePath().c_str());
    ASSERT_NE(module, nullptr);
    auto getClassObject = ProcAddress<GetClassObjectRoutine>(module, "DllGetClassObject");
    ASSERT_NE(getClassObject, nullptr);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject(CLSID_TenvoraFilter, IID_IClassFactory, factory.put_void()), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, gate.put_void()), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph.put_void()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               grabber.put_void()),
              S_OK);
    sinkFilter = new testing_support::SinkFilter;
    sink = ComPtr<IBaseFilter>(sinkFilter->FilterFace());
  }
  void TearDown() override {
    ComPtr<IMediaControl> media;
    if (graph && graph.As(IID_IMediaControl, &media) == S_OK) media->Stop();
    for (IBaseFilter* filter :
         {reader.get(), parser.get(), grabber.get(), gate.get(), sink.get()}) {
      if (filter != nullptr && graph) graph->RemoveFilter(filter);
    }
    reader.reset();
    parser.reset();
    grabber.reset();
    gate.reset();
    sink.reset();
    graph.reset();
    if (module != nullptr) {
      auto canUnloadNow = ProcAddress<HRESULT(STDAPICALLTYPE*)()>(module, "DllCanUnloadNow");
      EXPECT_EQ(canUnloadNow(), S_OK) << "every object of the module is gone";
      FreeLibrary(module);
    }
    std::remove(wavPath.c_str());
    CoUninitialize();
  }

  // file source -> WAVE parser -> sample grabber -> Tenvora Filter -> sink, each link made by
  // IGraphBuilder::Connect or by ConnectDirect with no type given.
  void BuildGraph(bool intelligent) {
    ASSERT_EQ(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reader.put_void()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_WAVEParser, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               parser.put_void()),
              S_OK);
    ASSERT_EQ(graph->AddFilter(reader.get(), u"file source"), S_OK);
    ComPtr<IFileSourceFilter> file;
    ASSERT_EQ(reader.As(IID_IFileSourceFilter, &file), S_OK);
    // The file source wants the whole path.
    const std::string fullPath = std::filesystem::absolute(wavPath).string();
    const std::u16string widePath(fullPath.begin(), fullPath.end());
    ASSERT_EQ(file->Load(widePath.c_str(), nullptr), S_OK);
    ASSERT_EQ(graph->AddFilter(parser.get(), u"wave parser"), S_OK);
    ASSERT_EQ(graph->AddFilter(grabber.get(), u"sample grabber"), S_OK);
    ASSERT_EQ(graph->AddFilter(gate.get(), u"gate"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink.get(), u"sink"), S_OK);
    IBaseFilter* chain[] = {reader.get(), parser.get(), grabber.get(), gate.get(), sink.get()};
    for (size_t i = 0; i + 1 < std::size(chain); ++i) {
      SCOPED_TRACE(testing::Message() << "link " << i);
      ComPtr<IPin> out = FirstPin(chain[i], PINDIR_OUTPUT);
      ComPtr<IPin> in = FirstPin(chain[i + 1], PINDIR_INPUT);
      ASSERT_TRUE(out && in);
      ASSERT_EQ(intelligent ? graph->Connect(out.get(), in.get())
                            : graph->ConnectDirect(out.get(), in.get(), nullptr),
                S_OK);
    }
  }

  // Runs the graph to its end with the gate's threshold set, and checks what the sink got.
  void StreamAndCheck() {
    ComPtr<ISilenceGateControl> control;
    ASSERT_EQ(gate.As(IID_ISilenceGateControl, &control), S_OK);
    LONG level = threshold;
    ASSERT_EQ(control->SetThreshold(&level), S_FALSE);
    ComPtr<IMediaControl> media;
    ComPtr<IMediaEvent> events;
    ASSERT_EQ(graph.As(IID_IMediaControl, &media), S_OK);
    ASSERT_EQ(graph.As(IID_IMediaEvent, &events), S_OK);
    ASSERT_TRUE(SUCCEEDED(media->Run()));
    LONG code = 0;
    EXPECT_EQ(events->WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    ASSERT_EQ(media->Stop(), S_OK);

    std::vector<BYTE> arrived;
    size_t largest = 0;
    for (const auto& sample : sinkFilter->received) {
      arrived.insert(arrived.end(), sample.data.begin(), sample.data.end());
      largest = std::max(largest, sample.data.size());
    }
    std::printf("%zu samples of up to %zu bytes arrived, %zu of %zu bytes\n",
                sinkFilter->received.size(), largest, arrived.size(), data.size());
    // The gate drops whole buffers of the quiet lead-in and passes everything from the first
    // loud buffer on: what arrives is an exact suffix of the data that holds all loud bytes.
    ASSERT_LE(arrived.size(), data.size());
    const size_t dropped = data.size() - arrived.size();
    EXPECT_GT(dropped, 0u) << "some of the quiet second was dropped";
    EXPECT_LE(dropped, loudStart) << "every loud byte arrived";
    EXPECT_TRUE(std::equal(arrived.begin(), arrived.end(), data.begin() + dropped))
        << "the bytes, in their order";
    EXPECT_EQ(dropped % 4, 0u) << "whole frames";
  }

  std::string wavPath = "platform_upstream_test.wav";
  std::vector<BYTE> data;
  size_t loudStart = 0;
  HMODULE module = nullptr;
  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> reader, parser, grabber, gate, sink;
  testing_support::SinkFilter* sinkFilter = nullptr;
};

// The platform's WAVE parser runs on GStreamer of its own bitness: scripts/setup installs the
// plugins of both.
TEST_F(PlatformUpstreamTest, ConnectedByTheGraphTheRightBytesArrive) {
  BuildGraph(/*intelligent=*/true);
  if (!HasFatalFailure()) StreamAndCheck();
}

TEST_F(PlatformUpstreamTest, ConnectedDirectlyTheRightBytesArrive) {
  BuildGraph(/*intelligent=*/false);
  if (!HasFatalFailure()) StreamAndCheck();
}

// A test source in place of the file: samples far larger than the filter's buffers, which it
// sizes from the media type because the grabber names no allocator, still arrive whole.
TEST_F(PlatformUpstreamTest, LargeSamplesThroughTheGrabberArriveWhole) {
  MediaType type;
  testing_support::MakeWaveType(&type, 16, 2, sampleRate);
  auto* sourceFilter = new testing_support::SourceFilter(type);
  ComPtr<IBaseFilter> source(sourceFilter->FilterFace());
  sourceFilter->pin->bufferBytes = 256 * 1024;
  ASSERT_EQ(graph->AddFilter(source.get(), u"source"), S_OK);
  ASSERT_EQ(graph->AddFilter(grabber.get(), u"sample grabber"), S_OK);
  ASSERT_EQ(graph->AddFilter(gate.get(), u"gate"), S_OK);
  ASSERT_EQ(graph->AddFilter(sink.get(), u"sink"), S_OK);
  IBaseFilter* chain[] = {source.get(), grabber.get(), gate.get(), sink.get()};
  for (size_t i = 0; i + 1 < std::size(chain); ++i) {
    ComPtr<IPin> out = FirstPin(chain[i], PINDIR_OUTPUT);
    ComPtr<IPin> in = FirstPin(chain[i + 1], PINDIR_INPUT);
    ASSERT_TRUE(out && in);
    ASSERT_EQ(graph->Connect(out.get(), in.get()), S_OK) << "link " << i;
  }

  // Loud from the first byte on, so the gate passes everything; sizes around the filter's
  // buffers of a tenth of a second (17640 bytes), and far beyond.
  const size_t lengths[] = {1000, 60000, 17640, 17644, 200000, 4, 50000, 8};
  std::vector<std::vector<BYTE>> sent;
  size_t offset = 0;
  for (size_t length : lengths) {
    ASSERT_LE(loudStart + offset + length, data.size());
    std::vector<BYTE> bytes(data.begin() + loudStart + offset,
                            data.begin() + loudStart + offset + length);
    offset += length;
    sent.push_back(std::move(bytes));
  }
  ComPtr<IMediaControl> media;
  ComPtr<IMediaEvent> events;
  ASSERT_EQ(graph.As(IID_IMediaControl, &media), S_OK);
  ASSERT_EQ(graph.As(IID_IMediaEvent, &events), S_OK);
  // The sink holds every sample, so that the filter replaces its large-sample allocator
  // (60000, then 200000 bytes) while samples of the old one are still downstream.
  sinkFilter->keepSamples = true;
  ASSERT_TRUE(SUCCEEDED(media->Run()));
  std::thread streaming([&] {
    REFERENCE_TIME start = 0;
    for (const auto& bytes : sent) {
      EXPECT_EQ(sourceFilter->pin->Push(bytes, start, nullptr), S_OK);
      start += 1000;
    }
    EXPECT_EQ(sourceFilter->pin->SendEndOfStream(), S_OK);
  });
  streaming.join();
  LONG code = 0;
  EXPECT_EQ(events->WaitForCompletion(20000, &code), S_OK);
  sinkFilter->kept.clear();
  ASSERT_EQ(media->Stop(), S_OK);

  const auto& received = sinkFilter->received;
  ASSERT_EQ(received.size(), sent.size()) << "no sample dropped";
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(received[i].data, sent[i]) << "sample " << i << ", every byte";
    EXPECT_EQ(received[i].start, REFERENCE_TIME(1000 * i)) << "sample " << i;
  }
  graph->RemoveFilter(source.get());
}

}  // namespace
}  // namespace tenvora
