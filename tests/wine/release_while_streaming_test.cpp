// An application that releases a running graph, under Wine: file source -> WAVE parser -> a
// pass-through filter of the application's -> the platform's sample grabber -> the Tenvora
// Filter -> the platform's null renderer, with no reference clock. Each round runs the graph
// with the gate closed, opens it by a threshold set while streaming, reads the graph's events
// meanwhile, and releases everything at a random moment, the graph last and still running:
// the graph must then go and free every object of the module.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "framework/in_place_filter.h"
#include "tenvora/silence_gate.h"
#include "tests/support/module_path.h"
#include "tests/support/wav_writer.h"
#include "tests/wine/platform_graph.h"

namespace tenvora {
namespace {

constexpr CLSID CLSID_PassThrough = {0x7e57f11e, 0x0027, 0x4000, {2, 7, 2, 7, 2, 7, 2, 7}};

// The application's own event, sent for every sample that passes its filter.
constexpr LONG EC_APP_SAMPLE = EC_USER + 0x27;

constexpr DWORD sampleRate = 44100;

using GetClassObjectRoutine = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

// The application's filter: passes every sample on untouched and tells the graph of each. It
// keeps the end of stream back, so that no round, however late on a loaded machine, releases
// the graph at its end, where the platform's graph may linger on its own (see the disabled test
// below): paced by no clock, a few rounds in a few hundred reached it before their release.
class PassThrough : public InPlaceFilterBase {
 public:
  PassThrough() : InPlaceFilterBase(nullptr, CLSID_PassThrough, /*modifiesData=*/false) {}
  HRESULT ValidateInputType(const AM_MEDIA_TYPE* type) override {
    return type->majortype == MEDIATYPE_Audio ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT TransformInPlace(IMediaSample* sample) override {
    SendEvent(EC_APP_SAMPLE, sample->GetActualDataLength(), 0);
    return S_OK;
  }
  HRESULT HandleEndOfStream() override { return S_OK; }
};

using testing_support::FirstPin;

class ReleaseWhileStreamingTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    UseAudio(12);
    module = LoadLibraryA(testing_support::ModulePath().c_str());
    ASSERT_NE(module, nullptr);
    canUnloadNow = ProcAddress<HRESULT(STDAPICALLTYPE*)()>(module, "DllCanUnloadNow");
    getClassObject = ProcAddress<GetClassObjectRoutine>(module, "DllGetClassObject");
    ASSERT_TRUE(canUnloadNow != nullptr && getClassObject != nullptr);
  }
  // The file the rounds stream: half a second of quiet (the gate's threshold is never reached
  // there), then loud audio, `seconds` in all, which the graph, paced by no clock, streams in
  // a fraction of a second.
  void UseAudio(DWORD seconds) {
    std::vector<BYTE> data;
    for (DWORD i = 0; i < seconds * sampleRate; ++i) {
      const int16_t value = i < sampleRate / 2 ? int16_t(i % 41) : int16_t(8000 - i % 4001);
      for (int channel = 0; channel < 2; ++channel) {
        data.push_back(BYTE(value));
        data.push_back(BYTE(uint16_t(value) >> 8));
      }
    }
    ASSERT_TRUE(testing_support::WriteWav(wavPath, data, sampleRate));
    const std::string fullPath = std::filesystem::absolute(wavPath).string();
    widePath.assign(fullPath.begin(), fullPath.end());
  }

  void TearDown() override {
    if (module != nullptr) FreeLibrary(module);
    std::remove(wavPath.c_str());
    CoUninitialize();
  }

  // When a round releases the graph: at a moment into the run (never later than its end
  // of stream plus a little), or as soon as the application reads an event of `code`.
  struct Release {
    int afterMs;
    LONG onEvent;  // 0: at the moment only
  };
  // What a round saw.
  struct Seen {
    bool gateOpened = false;
    bool completed = false;
    ULONG graphLeft = 0;         // the graph's last Release answer
    bool graphLingered = false;  // still alive, or the module busy, `teardownBound` after it
  };
  // How long a released graph may take to go: generous, for a loaded machine. One that a thread
  // of the module keeps past the application's last Release never goes.
  std::chrono::milliseconds teardownBound{60000};

  // One round: builds and runs the graph, sets the opening threshold `openAfterMs` into the
  // run, and releases it all as `release` says.
  Seen Round(int openAfterMs, Release release, bool withModule = true) {
    Seen seen;
    ComPtr<IGraphBuilder> graph;
    ComPtr<IBaseFilter> reader, parser, grabber, gate, renderer;
    ComPtr<IBaseFilter> application;
    if (withModule) application = ComPtr<IBaseFilter>((new PassThrough)->FilterFace());
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph.put_void()),
              S_OK);
    const struct {
      REFCLSID clsid;
      ComPtr<IBaseFilter>* filter;
    } platformFilters[] = {{CLSID_AsyncReader, &reader},
                           {CLSID_WAVEParser, &parser},
                           {CLSID_SampleGrabber, &grabber},
                           {CLSID_NullRenderer, &renderer}};
    for (const auto& f : platformFilters) {
      EXPECT_EQ(CoCreateInstance(f.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                 f.filter->put_void()),
                S_OK);
    }
    // The factory goes at once, so that only the filter keeps the module busy.
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(getClassObject(CLSID_TenvoraFilter, IID_IClassFactory, factory.put_void()), S_OK);
    if (factory && withModule) {
      EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, gate.put_void()), S_OK);
    }
    factory.reset();
    if (!graph || !reader || !parser || !grabber || !renderer || (withModule && !gate)) return {};

    std::vector<IBaseFilter*> chain = {reader.get(), parser.get()};
    if (withModule) chain.push_back(application.get());
    chain.push_back(grabber.get());
    if (withModule) chain.push_back(gate.get());
    chain.push_back(renderer.get());
    for (IBaseFilter* filter : chain) EXPECT_EQ(graph->AddFilter(filter, nullptr), S_OK);
    ComPtr<IFileSourceFilter> file;
    EXPECT_EQ(reader.As(IID_IFileSourceFilter, &file), S_OK);
    EXPECT_EQ(file->Load(widePath.c_str(), nullptr), S_OK);
    file.reset();
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
      ComPtr<IPin> out = FirstPin(chain[i], PINDIR_OUTPUT);
      ComPtr<IPin> in = FirstPin(chain[i + 1], PINDIR_INPUT);
      EXPECT_TRUE(out && in);
      if (!out || !in) return {false, false, ~0u};
      EXPECT_EQ(graph->ConnectDirect(out.get(), in.get(), nullptr), S_OK) << "link " << i;
    }
    ComPtr<IMediaFilter> timing;
    EXPECT_EQ(graph.As(IID_IMediaFilter, &timing), S_OK);
    EXPECT_EQ(timing->SetSyncSource(nullptr), S_OK) << "no reference clock";
    timing.reset();

    ComPtr<ISilenceGateControl> control;
    if (withModule) {
      EXPECT_EQ(gate.As(IID_ISilenceGateControl, &control), S_OK);
      LONG closed = 30000;
      if (control) control->SetThreshold(&closed);
    }
    ComPtr<IMediaControl> media;
    ComPtr<IMediaEvent> events;
    EXPECT_EQ(graph.As(IID_IMediaControl, &media), S_OK);
    EXPECT_EQ(graph.As(IID_IMediaEvent, &events), S_OK);
    EXPECT_TRUE(SUCCEEDED(media->Run()));

    // The events are read while the graph streams, until the moment comes.
    const auto started = std::chrono::steady_clock::now();
    auto spent = [&] {
      return int(std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - started)
                     .count());
    };
    bool thresholdSet = false;
    while (spent() < release.afterMs) {
      if (control && !thresholdSet && spent() >= openAfterMs) {
        LONG open = 1000;
        control->SetThreshold(&open);
        thresholdSet = true;
      }
      LONG code;
      LONG_PTR first, second;
      if (events->GetEvent(&code, &first, &second, 1) != S_OK) continue;
      events->FreeEventParams(code, first, second);
      seen.gateOpened = seen.gateOpened || code == EC_GATE_OPENED;
      seen.completed = seen.completed || code == EC_COMPLETE;
      // Nothing more comes once the stream ended.
      if (code == release.onEvent || (release.onEvent != 0 && code == EC_COMPLETE)) break;
    }

    // Released as an application that is done with it would: every reference it holds, the
    // graph's last, while it runs.
    control.reset();
    events.reset();
    media.reset();
    for (auto* filter : {&parser, &grabber, &gate, &renderer, &application}) filter->reset();
    seen.graphLeft = graph.detach()->Release();
    const auto released = std::chrono::steady_clock::now();
    while (!Freed(reader.get(), withModule)) {
      if (std::chrono::steady_clock::now() - released > teardownBound) {
        seen.graphLingered = true;
        break;
      }
      Sleep(10);
    }
    return seen;
  }
  // Whether the graph has gone: the file source, the application's last reference, is in no
  // graph, and nothing of the module is left alive.
  bool Freed(IBaseFilter* reader, bool withModule) {
    FILTER_INFO info = {};
    if (reader->QueryFilterInfo(&info) != S_OK) return false;
    if (info.pGraph != nullptr) {
      info.pGraph->Release();
      return false;
    }
    return !withModule || canUnloadNow() == S_OK;
  }

  std::string wavPath = "release_while_streaming_test.wav";
  std::u16string widePath;
  HMODULE module = nullptr;
  HRESULT(STDAPICALLTYPE* canUnloadNow)() = nullptr;
  GetClassObjectRoutine getClassObject = nullptr;
};

// Rounds of two kinds: one in three released at a random moment of the first 80 ms of the
// stream, the others at the gate's opening, as soon as the application reads the event, while the
// filter that sent it may still be inside the graph's event sink. The gate opens in the first 20 ms
// of those rounds. None reaches its end of stream: the application's filter keeps it back.
TEST_F(ReleaseWhileStreamingTest, ARunningGraphReleasedAtAnyMomentFreesEverything) {
  std::mt19937 random(27);
  std::uniform_int_distribution<int> moment(0, 80);
  constexpr int rounds = 300;
  int ran = 0, opened = 0, beforeTheEnd = 0, answeredMore = 0;
  for (; ran < rounds && !HasFatalFailure(); ++ran) {
    const bool atOpening = ran % 3 != 0;
    const int openAfter = atOpening ? moment(random) / 4 : moment(random);
    const Release release = atOpening ? Release{1000, EC_GATE_OPENED} : Release{moment(random), 0};
    const Seen seen = Round(openAfter, release, /*withModule=*/true);
    opened += seen.gateOpened;
    beforeTheEnd += !seen.completed;
    answeredMore += seen.graphLeft != 0;
    if (seen.graphLingered) {
      ADD_FAILURE() << "round " << ran << " (threshold at " << openAfter << " ms, release "
                    << (atOpening ? "at the opening" : "at a moment") << "): the graph's last "
                    << "Release answered " << seen.graphLeft << " and after "
                    << teardownBound.count() << " ms the graph or an object of the module was "
                    << "still alive (DllCanUnloadNow 0x" << std::hex << canUnloadNow() << ")";
      ++ran;
      break;  // what is left alive keeps the module busy for every later round
    }
  }
  // The rounds must have reached what they are about.
  EXPECT_GT(opened, ran / 4) << "the gate opened while streaming, in " << ran << " rounds";
  EXPECT_EQ(beforeTheEnd, ran) << "graphs released before their end of stream";
  std::printf(
      "%d rounds: the gate opened in %d, %d released before the end of the stream, the last "
      "Release answered more than 0 in %d\n",
      ran, opened, beforeTheEnd, answeredMore);
}

// The platform's own graph, without the filter or any other object of this program: released
// as soon as the application reads EC_COMPLETE, now and then its last Release answers 1 and it
// stays alive, holding its filters, for good (under Wine 8.0, on a four-second stream: 10 and 0
// rounds in 600 and 4 in 1500 in 32-bit runs, 6 in 600 in a 64-bit one). So releasing a graph
// right at its end of stream is not part of the test above. Run by hand
// (--gtest_also_run_disabled_tests) to see it.
TEST_F(ReleaseWhileStreamingTest, DISABLED_ThePlatformsGraphReleasedAtItsEndMayLingerOnItsOwn) {
  UseAudio(4);
  teardownBound = std::chrono::milliseconds(5000);  // what goes, goes well within it
  constexpr int rounds = 1500;
  int lingered = 0, answeredMore = 0;
  for (int round = 0; round < rounds && !HasFatalFailure(); ++round) {
    const Seen seen = Round(0, Release{1000, EC_COMPLETE}, /*withModule=*/false);
    answeredMore += seen.graphLeft != 0;
    lingered += seen.graphLingered;
  }
  std::printf("%d rounds: the last Release answered more than 0 in %d, the graph lingered in %d\n",
              rounds, answeredMore, lingered);
  EXPECT_GT(lingered, 0) << "not seen this time";
}

}  // namespace
}  // namespace tenvora
