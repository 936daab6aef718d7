// A whole graph under a fuzzer-chosen sequence of operations: the test source, the Tenvora
// Filter (made by the loaded module's class factory) and the test sink in the runtime's graph,
// connected, disconnected, reconnected with other formats, run, paused, stopped, flushed, fed
// samples of any length and flags, ended, re-armed, with references let go early and the n-th
// allocation of some kind failing.
//
// After every step: no sample is out of its allocator, and what reached the sink is exactly
// what a model of the gate lets through (an open gate passes every sample, a closed one drops
// samples below the threshold and opens, with EC_GATE_OPENED and the peaks, at the first that
// reaches it; drop-all drops everything), each sample byte for byte and in order. While no
// failure was injected and the graph is streaming normally, every receipt succeeds and the
// elapsed-time count is exact. After the last step everything is released: every object of the
// module and of this program is gone, the graph's last reference is its last, and no task
// memory is left.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "com/com_object.h"
#include "runtime/faults.h"
#include "tenvora/silence_gate.h"
#include "tests/support/allocation_faults.h"
#include "tests/support/graph_filters.h"
#include "tests/support/module_path.h"
#include "tests/support/peak_oracle.h"

namespace {

using namespace tenvora;
using testing_support::SinkFilter;
using testing_support::SourceFilter;

using GetClassObjectRoutine = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadNowRoutine = HRESULT(STDAPICALLTYPE*)();

[[noreturn]] void Violation(const char* what, long long detail = 0) {
  std::fprintf(stderr, "graph_fuzz invariant broken: %s (%lld)\n", what, detail);
  std::abort();
}
void Require(bool holds, const char* what, long long detail = 0) {
  if (!holds) Violation(what, detail);
}

struct Module {
  HMODULE handle = nullptr;
  GetClassObjectRoutine getClassObject = nullptr;
  CanUnloadNowRoutine canUnloadNow = nullptr;
};

const Module& TheModule() {
  static const Module module = [] {
    CoInitialize(nullptr);
    Module m;
    m.handle = LoadLibraryA(testing_support::ModulePath().c_str());
    Require(m.handle != nullptr, "the module loads");
    m.getClassObject = ProcAddress<GetClassObjectRoutine>(m.handle, "DllGetClassObject");
    m.canUnloadNow = ProcAddress<CanUnloadNowRoutine>(m.handle, "DllCanUnloadNow");
    Require(m.getClassObject != nullptr && m.canUnloadNow != nullptr, "the module exports");
    return m;
  }();
  return module;
}

// The source formats: the filter takes the first eight, refuses the rest.
struct Format {
  WORD bits, channels;
  DWORD rate;
  WORD tag;
  ULONG formatBytes;
};
constexpr Format formats[] = {
    {16, 2, 44100, WAVE_FORMAT_PCM, sizeof(WAVEFORMATEX)},
    {8, 1, 8000, WAVE_FORMAT_PCM, sizeof(WAVEFORMATEX)},
    {8, 2, 1, WAVE_FORMAT_PCM, sizeof(WAVEFORMATEX)},
    {16, 1, 1, WAVE_FORMAT_PCM, 16},
    {24, 1, 48000, WAVE_FORMAT_PCM, sizeof(WAVEFORMATEX)},
    {24, 2, 3, WAVE_FORMAT_PCM, sizeof(WAVEFORMATEX)},
    {16, 2, 2, WAVE_FORMAT_EXTENSIBLE, sizeof(WAVEFORMATEXTENSIBLE)},
    {16, 2, 0, WAVE_FORMAT_PCM, sizeof(WAVEFORMATEX)},
    {32, 2, 44100, WAVE_FORMAT_PCM, sizeof(WAVEFORMATEX)},
    {16, 3, 44100, WAVE_FORMAT_PCM, sizeof(WAVEFORMATEX)},
    {32, 1, 44100, 3 /* IEEE float */, sizeof(WAVEFORMATEX)},
    {16, 2, 44100, WAVE_FORMAT_PCM, 14},
};
constexpr int formatCount = int(sizeof formats / sizeof formats[0]);
constexpr int acceptedFormats = 8;

void MakeFormat(MediaType* type, int index) {
  const Format& f = formats[index];
  testing_support::MakeWaveType(type, f.bits, f.channels, f.rate, f.tag, f.formatBytes);
}

constexpr LONG thresholds[] = {0,    1,     2,     100,     127,     128, 129,
                               1000, 32767, 32768, 8388607, 8388608, -1};

enum Op {
  kConnectInput,
  kConnectOutput,
  kDisconnect,
  kReconnect,
  kSwapSource,
  kRun,
  kPause,
  kStop,
  kBeginFlush,
  kEndFlush,
  kDeliver,
  kEndOfStream,
  kSetThreshold,
  kSetDropAll,
  kReleaseEarly,
  kFailAllocation,
  kElapsed,
  kRemoveAndAdd,
  kOpCount
};

enum class Gate { Open, Closed, Unknown };
enum Member { kSource, kGate, kSink };

class Harness {
 public:
  explicit Harness(FuzzedDataProvider& data) : data(data) {}

  void Build() {
    const Module& module = TheModule();
    Require(
        module.getClassObject(CLSID_TenvoraFilter, IID_IClassFactory, factory.put_void()) == S_OK,
        "the class factory");
    Require(factory->CreateInstance(nullptr, IID_IBaseFilter, gate.put_void()) == S_OK,
            "the filter");
    Require(gate.As(IID_ISilenceGateControl, &gateControl) == S_OK, "the control interface");
    Require(
        gate->FindPin(u"In", gateIn.put()) == S_OK && gate->FindPin(u"Out", gateOut.put()) == S_OK,
        "the filter's pins");
    Require(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph2,
                             graph.put_void()) == S_OK,
            "the graph");
    Require(graph.As(IID_IMediaControl, &control) == S_OK, "IMediaControl");
    Require(graph.As(IID_IMediaEvent, &events) == S_OK, "IMediaEvent");
    NewSource(data.ConsumeIntegralInRange(0, formatCount - 1));
    sink = new SinkFilter;
    sinkRef = ComPtr<IBaseFilter>(sink->FilterFace());
    Require(graph->AddFilter(sourceRef.get(), u"source") == S_OK, "add source");
    Require(graph->AddFilter(gate.get(), u"gate") == S_OK, "add gate");
    Require(graph->AddFilter(sinkRef.get(), u"sink") == S_OK, "add sink");
    inGraph[kSource] = inGraph[kGate] = inGraph[kSink] = true;
  }

  void Step() {
    const int op = data.ConsumeIntegralInRange(0, kOpCount - 1);
    if (trace) std::fprintf(stderr, "step: op %d\n", op);
    if (op == kFailAllocation) {
      FailAllocation();
    } else {
      Do(op);
    }
    CheckAfterStep();
  }

  // Lets go of everything, the order chosen by the input.
  // Lets go of everything, the order chosen by the input.
  void TearDown() {
    DisarmFaults();
    NoStrayOpenings();
    if (control) control->Stop();
    if (graph) {
      for (Member m : {kSink, kGate, kSource}) {
        if (!inGraph[m]) continue;
        ComPtr<IBaseFilter> filter;
        if (graph->FindFilterByName(Name(m), filter.put()) == S_OK) {
          Require(Note("remove", graph->RemoveFilter(filter.get())) == S_OK,
                  "a stopped filter leaves the graph", m);
        }
        inGraph[m] = false;
      }
    }
    ForgetUnheld();
    // Connections made outside the graph's reach go by hand.
    if (source != nullptr) source->pin->PinFace()->Disconnect();
    if (sink != nullptr) sink->InputPin()->PinFace()->Disconnect();
    if (gateIn) gateIn->Disconnect();
    if (gateOut) gateOut->Disconnect();
    const unsigned order = data.ConsumeIntegral<uint8_t>();
    for (int i = 0; i < 4; ++i) {
      switch ((order + unsigned(i)) % 4) {
        case 0: ReleaseGraph(); break;
        case 1: ReleaseGate(); break;
        case 2: sourceRef.reset(), source = nullptr; break;
        case 3: sinkRef.reset(), sink = nullptr; break;
      }
    }
    factory.reset();
    Require(TheModule().canUnloadNow() == S_OK, "every object of the module is gone");
    Require(runtime::OutstandingSamples() == 0, "every sample is home");
  }

 private:
  static const WCHAR* Name(Member m) {
    return m == kSource ? u"source" : m == kGate ? u"gate" : u"sink";
  }

  void Do(int op) {
    switch (op) {
      case kConnectInput: ConnectInput(); break;
      case kConnectOutput: ConnectOutput(); break;
      case kDisconnect: Disconnect(); break;
      case kReconnect: Reconnect(); break;
      case kSwapSource: SwapSource(); break;
      case kRun: ChangeState(State_Running); break;
      case kPause: ChangeState(State_Paused); break;
      case kStop: ChangeState(State_Stopped); break;
      case kBeginFlush: Flush(true); break;
      case kEndFlush: Flush(false); break;
      case kDeliver: Deliver(); break;
      case kEndOfStream: EndOfStream(); break;
      case kSetThreshold: SetThreshold(); break;
      case kSetDropAll: SetDropAll(); break;
      case kReleaseEarly: ReleaseEarly(); break;
      case kElapsed: CheckElapsed(); break;
      case kRemoveAndAdd: RemoveAndAdd(); break;
    }
  }

  // With GRAPH_FUZZ_TRACE set, what a call answered.
  HRESULT Note(const char* what, HRESULT hr) {
    if (trace) std::fprintf(stderr, "  %s: 0x%08x\n", what, unsigned(hr));
    return hr;
  }

  // A test filter held neither by the input nor by the graph is gone.
  void ForgetUnheld() {
    if (!sourceRef && !inGraph[kSource]) source = nullptr;
    if (!sinkRef && !inGraph[kSink]) sink = nullptr;
  }

  // A source of format `index`, its buffers sized, shared or read-only and its allocator named
  // or not, by the input.
  void NewSource(int index) {
    sourceFormat = index;
    MediaType type;
    MakeFormat(&type, index);
    source = new SourceFilter(type);
    sourceRef = ComPtr<IBaseFilter>(source->FilterFace());
    source->pin->readOnly = data.ConsumeBool();
    source->pin->bufferCount = data.ConsumeIntegralInRange<LONG>(1, 4);
    // One value for the buffer size and for how the source settles its allocator: named to
    // the filter as the framework does, or used unnamed as some of the platform's filters do.
    const LONG packed = data.ConsumeIntegralInRange<LONG>(0, 4 * 4096 - 1);
    source->pin->bufferBytes = packed % 4096 + 1;
    source->pin->allocatorUse = testing_support::SourcePin::AllocatorUse(packed / 4096);
    inStep = false;
  }

  // The format the gate measures with: the one a connection set (the current source's) or
  // the last accepted type a sample brought.
  const Format& GateFormat() const { return formats[gateFormat]; }
  // A connection made sets the source's format; one that failed may have set it or not.
  void ConnectionTried(HRESULT hr) {
    if (SUCCEEDED(hr)) {
      gateFormat = sourceFormat;
      gateFormatKnown = true;
    } else if (gateFormat != sourceFormat) {
      gateFormatKnown = false;
    }
  }

  void ConnectInput() {
    // Only filters in the graph connect: a connection the graph cannot see would outlive it.
    if (!graph || source == nullptr || !gateIn || !inGraph[kSource] || !inGraph[kGate]) return;
    MediaType type;
    const bool named = data.ConsumeBool();
    if (named) MakeFormat(&type, data.ConsumeIntegralInRange(0, formatCount - 1));
    const HRESULT hr =
        Note("connect input",
             graph->ConnectDirect(source->pin->PinFace(), gateIn.get(), named ? &type : nullptr));
    if (SUCCEEDED(hr)) {
      Require(sourceFormat < acceptedFormats, "the filter accepted a format it must refuse",
              sourceFormat);
    }
    ConnectionTried(hr);
    passedKnown = false;  // a type check resets the count
  }

  void ConnectOutput() {
    if (!graph || sink == nullptr || !gateOut || !inGraph[kSink] || !inGraph[kGate]) return;
    MediaType type;
    const bool named = data.ConsumeBool();
    if (named) MakeFormat(&type, data.ConsumeIntegralInRange(0, formatCount - 1));
    ConnectionTried(Note(
        "connect output",
        graph->ConnectDirect(gateOut.get(), sink->InputPin()->PinFace(), named ? &type : nullptr)));
    passedKnown = false;
  }

  // One side or both of the input or output connection.
  void Disconnect() {
    const bool input = data.ConsumeBool();
    const int sides = data.ConsumeIntegralInRange(0, 2);  // ours, theirs, both
    IPin* own = input ? gateIn.get() : gateOut.get();
    IPin* theirs = input ? (source ? source->pin->PinFace() : nullptr)
                         : (sink ? sink->InputPin()->PinFace() : nullptr);
    if (trace) std::fprintf(stderr, "  disconnect %s side %d\n", input ? "input" : "output", sides);
    if (sides != 1 && own != nullptr) Note("ours", own->Disconnect());
    if (sides != 0 && theirs != nullptr) Note("theirs", theirs->Disconnect());
    passedKnown = false;
  }

  void Reconnect() {
    if (!graph) return;
    IPin* pin = data.ConsumeBool() ? gateIn.get() : gateOut.get();
    if (pin == nullptr) return;
    if (data.ConsumeBool()) {
      ConnectionTried(Note("reconnect", graph->Reconnect(pin)));
    } else {
      MediaType type;
      MakeFormat(&type, data.ConsumeIntegralInRange(0, formatCount - 1));
      ConnectionTried(Note("reconnect with a type", graph->ReconnectEx(pin, &type)));
    }
    passedKnown = false;
  }

  // Another source with another format in the old one's place, connected to the filter.
  void SwapSource() {
    if (!graph) return;
    if (source != nullptr && inGraph[kSource]) {
      ComPtr<IBaseFilter> old(source->FilterFace());
      if (Note("remove source", graph->RemoveFilter(old.get())) == S_OK) {
        inGraph[kSource] = false;
        old->Stop();  // out of the graph's reach, so stopped by hand
      }
      ForgetUnheld();
    }
    if (inGraph[kSource]) return;
    sourceRef.reset();
    source = nullptr;
    NewSource(data.ConsumeIntegralInRange(0, formatCount - 1));
    if (graph->AddFilter(sourceRef.get(), u"source") == S_OK) inGraph[kSource] = true;
    ConnectInput();
  }

  // A filter that joined the graph since its last state change is stopped, and Run on a
  // running graph changes no filter: only a change that reaches every filter brings them into
  // step again.
  void ChangeState(FILTER_STATE target) {
    if (!control) return;
    const bool changesNothing = target == State_Running && graphRunning;
    const HRESULT hr = Note("state", target == State_Running  ? control->Run()
                                     : target == State_Paused ? control->Pause()
                                                              : control->Stop());
    streaming = SUCCEEDED(hr) && target != State_Stopped;
    stopped = SUCCEEDED(hr) && target == State_Stopped;
    if (SUCCEEDED(hr) && !changesNothing) inStep = true;
    if (FAILED(hr)) inStep = false;
    graphRunning = target == State_Running && SUCCEEDED(hr);
  }

  // Through an intact chain a flush reaches the sink and ends there too.
  void Flush(bool begin) {
    if (source == nullptr) return;
    const bool intact = ChainIntact();
    if (begin) {
      flushPending = true;
      const HRESULT hr = Note("begin flush", source->pin->SendBeginFlush());
      if (intact)
        Require(hr == S_OK && sink->InputPin()->IsFlushing(), "a flush begins downstream", hr);
    } else {
      const HRESULT hr = Note("end flush", source->pin->SendEndFlush());
      if (intact)
        Require(hr == S_OK && !sink->InputPin()->IsFlushing(), "a flush ends downstream", hr);
      if (hr == S_OK) {
        flushPending = false;
        typeFaultPossible = false;
      }
    }
  }

  // While streaming normally an end of stream reaches the sink once.
  void EndOfStream() {
    if (source == nullptr) return;
    const bool normal = StreamingNormally();
    const int before = sink != nullptr ? sink->endOfStreams.load() : 0;
    const HRESULT hr = Note("end of stream", source->pin->SendEndOfStream());
    if (normal) {
      Require(hr == S_OK && sink->endOfStreams == before + 1, "an end of stream arrives", hr);
    }
  }

  void SetThreshold() {
    if (!gateControl) return;
    LONG threshold = data.ConsumeBool() ? thresholds[data.ConsumeIntegralInRange<size_t>(
                                              0, sizeof thresholds / sizeof thresholds[0] - 1)]
                                        : data.ConsumeIntegral<LONG>();
    Require(gateControl->SetThreshold(&threshold) == S_FALSE, "SetThreshold answers S_FALSE");
    currentThreshold = threshold;
    gateState = threshold == 0 ? Gate::Open : Gate::Closed;
    passed = 0;
    passedKnown = true;
  }

  void SetDropAll() {
    if (!gateControl) return;
    const LONG value = data.ConsumeIntegralInRange<LONG>(-1, 2);
    Require(gateControl->SetDropAll(value) == S_FALSE, "SetDropAll answers S_FALSE");
    dropAll = value == 1;
  }

  void CheckElapsed() {
    if (!gateControl) return;
    ULONGLONG seconds = ~0ull;
    Require(gateControl->GetElapsedSeconds(&seconds) == S_FALSE, "GetElapsedSeconds answers");
    if (!passedKnown || !gateFormatKnown || faulted || !source || !source->pin->IsConnected()) {
      return;
    }
    const Format& f = GateFormat();
    const uint64_t perSecond = uint64_t(f.bits / 8) * f.channels * f.rate;
    Require(seconds == (perSecond == 0 ? 0 : passed / perSecond), "elapsed seconds",
            static_cast<long long>(seconds));
  }

  void ReleaseEarly() {
    const int which = data.ConsumeIntegralInRange(0, 3);
    if (trace) std::fprintf(stderr, "  release %d\n", which);
    switch (which) {
      case 0: ReleaseGraph(); break;
      case 1: ReleaseGate(); break;
      case 2: sourceRef.reset(); break;
      case 3: sinkRef.reset(); break;
    }
    ForgetUnheld();
  }

  // The graph goes with its last reference: it stops and disconnects its filters and lets
  // them go, so test filters held by nothing else go with it.
  void ReleaseGraph() {
    if (!graph) return;
    NoStrayOpenings();
    control.reset();
    events.reset();
    const ULONG left = graph.detach()->Release();
    Require(left == 0, "the graph's last reference is its last", left);
    inGraph[kSource] = inGraph[kGate] = inGraph[kSink] = false;
    ForgetUnheld();
    streaming = false;
    graphRunning = false;
    stopped = true;  // the graph stopped every filter as it went
  }

  void ReleaseGate() {
    gateControl.reset();
    gateIn.reset();
    gateOut.reset();
    gate.reset();
  }

  void RemoveAndAdd() {
    if (!graph) return;
    const Member m = Member(data.ConsumeIntegralInRange(0, 2));
    if (!inGraph[m]) return;
    ComPtr<IBaseFilter> filter;
    if (graph->FindFilterByName(Name(m), filter.put()) != S_OK) return;
    if (Note("remove", graph->RemoveFilter(filter.get())) != S_OK) return;
    filter->Stop();  // out of the graph's reach, so stopped by hand
    inGraph[m] = false;
    passedKnown = false;
    if (data.ConsumeBool() && graph->AddFilter(filter.get(), Name(m)) == S_OK) inGraph[m] = true;
    filter.reset();
    ForgetUnheld();
    inStep = false;
  }

  // The n-th allocation of one kind fails within the next operation. Not while the graph
  // goes: what its destructor cannot disconnect (a Decommit that fails keeps a connection, a
  // pin enumerator that cannot be made hides one) stays connected and both filters leak, as
  // they would with the platform's graph. Releases therefore run without injected failures.
  void FailAllocation() {
    const int n = data.ConsumeIntegralInRange(1, 24);
    const int kind = data.ConsumeIntegralInRange(0, 2);
    const int op = data.ConsumeIntegralInRange(0, kOpCount - 1);
    if (trace) std::fprintf(stderr, "  fail allocation kind %d number %d in op %d\n", kind, n, op);
    if (op == kFailAllocation || op == kReleaseEarly) return;
    switch (kind) {
      case 0: runtime::FailNthTaskAllocation(n); break;
      case 1: testing_support::FailNthModuleAllocation(n); break;
      case 2: runtime::FailNthAllocatorCall(n); break;
    }
    faulted = true;
    Do(op);
    DisarmFaults();
  }

  static void DisarmFaults() {
    runtime::FailNthTaskAllocation(0);
    testing_support::FailNthModuleAllocation(0);
    runtime::FailNthAllocatorCall(0);
  }

  // The data of one sample: raw bytes from the input, or frames at two chosen levels.
  std::vector<BYTE> SampleData(LONG length) {
    std::vector<BYTE> bytes;
    if (data.ConsumeBool()) {
      bytes = data.ConsumeBytes<BYTE>(size_t(length));
    } else {
      const Format& f = GateFormat();
      const int bytesPer = f.bits / 8 > 0 ? f.bits / 8 : 1;
      const int32_t levels[2] = {data.ConsumeIntegral<int32_t>(), data.ConsumeIntegral<int32_t>()};
      bytes.resize(size_t(length));
      for (size_t i = 0; i < bytes.size(); ++i) {
        const size_t sampleIndex = i / size_t(bytesPer);
        const int32_t level = levels[sampleIndex % (f.channels == 2 ? 2 : 1)];
        bytes[i] = BYTE(uint32_t(level) >> (8 * (i % size_t(bytesPer))));
      }
    }
    bytes.resize(size_t(length), 0x80);
    return bytes;
  }

  bool StreamingNormally() const {
    return ChainIntact() && !flushPending && !typeFaultPossible && streaming && inStep;
  }

  // Source, filter and sink in the graph and connected to each other, both sides of each
  // connection, and no failure injected.
  bool ChainIntact() const {
    return !faulted && graph && inGraph[kSource] && inGraph[kGate] && inGraph[kSink] &&
           source != nullptr && sink != nullptr && source->pin->IsConnected() &&
           sink->InputPin()->IsConnected() && gateIn && gateOut &&
           Peer(gateIn.get()) == source->pin->PinFace() &&
           Peer(gateOut.get()) == sink->InputPin()->PinFace();
  }

  static IPin* Peer(IPin* pin) {
    ComPtr<IPin> peer;
    if (pin == nullptr || pin->ConnectedTo(peer.put()) != S_OK) return nullptr;
    return peer.get();  // compared only; the pin keeps its own reference
  }

  void Deliver() {
    if (source == nullptr) return;
    const bool normal = StreamingNormally();
    ComPtr<IMediaSample> sample;
    HRESULT hr = source->pin->GetOutputBuffer(sample.put(), nullptr, nullptr, 0);
    if (FAILED(hr)) {
      Require(!normal, "a streaming source gets a buffer", hr);
      return;
    }
    Require(faulted || !stopped || !source->pin->IsConnected(), "a stopped source gets a buffer");
    const LONG size = sample->GetSize();
    const LONG length = data.ConsumeIntegralInRange<LONG>(0, size + 2);
    if (length > size) {
      Require(sample->SetActualDataLength(length) == VFW_E_BUFFER_OVERFLOW,
              "a length past the buffer is refused");
      return;
    }
    const std::vector<BYTE> bytes = SampleData(length);
    BYTE* buffer = nullptr;
    Require(sample->GetPointer(&buffer) == S_OK && buffer != nullptr, "a sample's buffer");
    if (length > 0) std::memcpy(buffer, bytes.data(), size_t(length));
    Require(sample->SetActualDataLength(length) == S_OK, "a length within the buffer");
    const uint8_t flags = data.ConsumeIntegral<uint8_t>();
    REFERENCE_TIME start = nextTime, stop = nextTime + 10;
    nextTime += 10;
    if (flags & 1) sample->SetTime(&start, &stop);
    if (flags & 2) sample->SetSyncPoint(TRUE);
    if (flags & 4) sample->SetDiscontinuity(TRUE);
    if (flags & 8) sample->SetPreroll(TRUE);
    // A new type on the sample: one the filter refuses fails the receipt and faults the
    // stream until a flush; one it takes resets the passed-byte count.
    HRESULT expected = S_OK;
    int carried = -1;  // the format of a type the sample brings
    if (flags & 16) {
      MediaType type;
      const int index = data.ConsumeIntegralInRange(0, formatCount - 1);
      carried = index;
      MakeFormat(&type, index);
      sample->SetMediaType(&type);
      if (index >= acceptedFormats) expected = VFW_E_INVALIDMEDIATYPE;
      if (!normal || index >= acceptedFormats) typeFaultPossible = true;
      passedKnown = false;
    }

    NoStrayOpenings();
    // Known only while the input pin is held: whether it has a connection of its own.
    const bool inputUnconnected = gateIn && Peer(gateIn.get()) == nullptr;
    const size_t before = sink != nullptr ? sink->received.size() : 0;
    hr = Note("deliver", source->pin->DeliverSample(sample.get()));
    sample.reset();
    const size_t arrived = sink != nullptr ? sink->received.size() - before : 0;
    Require(arrived <= 1, "one sample in, at most one out", static_cast<long long>(arrived));

    // A type the filter accepted is the gate's format from this sample on, once it reached
    // the filter (it was decided on: passed, or taken and dropped).
    const bool decided =
        arrived == 1 || (hr == S_OK && sink != nullptr && sink->InputPin()->IsConnected());
    if (carried >= 0 && carried < acceptedFormats) {
      if (decided) {
        gateFormat = carried;
        gateFormatKnown = true;
      } else if (gateFormat != carried) {
        gateFormatKnown = false;
      }
    }
    const Format& f = GateFormat();
    const Peaks peaks =
        testing_support::StraightforwardPeaks(bytes.data(), bytes.size(), f.bits, f.channels);
    const bool loud = length > 0 && (peaks.first >= threshold() || peaks.second >= threshold());
    const bool known = gateFormatKnown;  // whether `loud` and `peaks` are the gate's
    std::vector<LONG> opened = GateOpenedEvents();

    if (arrived == 1) {
      const testing_support::ReceivedSample& got = sink->received.back();
      Require(hr == S_OK, "a delivered sample is a successful receipt", hr);
      Require(!inputUnconnected, "a sample passed through an input without a connection");
      Require(got.data == bytes, "the sample arrives byte for byte",
              static_cast<long long>(got.data.size()));
      if (flags & 1) Require(got.start == start, "the sample keeps its times", got.start);
      Require(!dropAll, "drop-all passes nothing");
      Require(!known || gateState != Gate::Closed || loud, "a closed gate passes a quiet sample",
              length);
      if (gateState == Gate::Closed && known) {
        Require(opened.size() == 2 && opened[0] == peaks.first && opened[1] == peaks.second,
                "the gate opens with EC_GATE_OPENED and the peaks",
                static_cast<long long>(opened.size()));
      } else if (gateState == Gate::Closed) {
        Require(opened.size() == 2, "the gate opens with EC_GATE_OPENED",
                static_cast<long long>(opened.size()));
      } else if (gateState == Gate::Open) {
        Require(opened.empty(), "an open gate does not open again");
      }
      gateState = Gate::Open;
      passed += uint64_t(length);
    } else if (hr == S_OK && sink != nullptr && sink->InputPin()->IsConnected()) {
      // The filter took the sample and dropped it.
      Require(dropAll || gateState != Gate::Open, "an open gate drops a sample", length);
      Require(dropAll || !known || !loud, "a closed gate drops a loud sample", length);
      Require(opened.empty(), "a dropped sample opens nothing");
      if (!dropAll) gateState = Gate::Closed;
    } else {
      Require(!normal || hr == expected, "a receipt's answer while streaming normally", hr);
      // The gate may have decided before delivery failed downstream.
      if (!dropAll && gateState == Gate::Closed && (loud || !known)) gateState = Gate::Unknown;
      passedKnown = false;
    }
    if (normal) Require(hr == expected, "a receipt's answer while streaming normally", hr);
  }

  LONG threshold() const { return currentThreshold; }

  // The EC_GATE_OPENED parameters since the last look; other events are let go.
  std::vector<LONG> GateOpenedEvents() {
    std::vector<LONG> peaks;
    if (!events) return peaks;
    LONG code;
    LONG_PTR first, second;
    while (events->GetEvent(&code, &first, &second, 0) == S_OK) {
      if (code == EC_GATE_OPENED) {
        peaks.push_back(LONG(first));
        peaks.push_back(LONG(second));
      }
      events->FreeEventParams(code, first, second);
    }
    return peaks;
  }

  void CheckAfterStep() {
    Require(runtime::OutstandingSamples() == 0, "samples back in their allocators",
            runtime::OutstandingSamples());
  }

  // EC_GATE_OPENED comes only from a delivery, which takes its own: any other is a fault. The
  // queue is read before each delivery, before the graph goes and at the end (reading it after
  // every step costs more than the step).
  void NoStrayOpenings() { Require(GateOpenedEvents().empty(), "EC_GATE_OPENED without a sample"); }

  FuzzedDataProvider& data;
  const bool trace = std::getenv("GRAPH_FUZZ_TRACE") != nullptr;  // prints each step
  ComPtr<IClassFactory> factory;
  ComPtr<IFilterGraph2> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEvent> events;
  ComPtr<IBaseFilter> gate;
  ComPtr<ISilenceGateControl> gateControl;
  ComPtr<IPin> gateIn, gateOut;
  SourceFilter* source = nullptr;  // valid while held or in the graph
  ComPtr<IBaseFilter> sourceRef;
  SinkFilter* sink = nullptr;
  ComPtr<IBaseFilter> sinkRef;
  bool inGraph[3] = {false, false, false};
  int sourceFormat = 0;
  int gateFormat = 0;  // see GateFormat
  bool gateFormatKnown = true;

  // The model.
  Gate gateState = Gate::Open;
  LONG currentThreshold = 0;
  bool dropAll = false;
  uint64_t passed = 0;
  bool passedKnown = true;
  bool faulted = false;            // an injected failure may have struck
  bool flushPending = false;       // a flush began and has not ended
  bool typeFaultPossible = false;  // a type change may have faulted the stream
  bool streaming = false;          // the graph's last Run or Pause succeeded
  bool stopped = true;             // the graph's last state change was a successful Stop
  bool inStep = false;             // every filter went through the graph's last state change
  bool graphRunning = false;       // the graph's last state change was a successful Run
  REFERENCE_TIME nextTime = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  TheModule();
  const LONG liveAtStart = liveObjectCount.load();
  const int64_t blocksAtStart = runtime::OutstandingTaskBlocks();
  const int64_t buffersAtStart = runtime::AllocatorMemoryBlocks();
  {
    FuzzedDataProvider data(input, size);
    Harness harness(data);
    harness.Build();
    for (int step = 0; step < 48 && data.remaining_bytes() > 0; ++step) harness.Step();
    harness.TearDown();
  }
  Require(liveObjectCount.load() == liveAtStart, "every test filter is gone",
          liveObjectCount.load() - liveAtStart);
  Require(runtime::OutstandingTaskBlocks() == blocksAtStart, "no task memory left",
          runtime::OutstandingTaskBlocks() - blocksAtStart);
  Require(runtime::AllocatorMemoryBlocks() == buffersAtStart, "no allocator holds buffer memory",
          runtime::AllocatorMemoryBlocks() - buffersAtStart);
  return 0;
}
