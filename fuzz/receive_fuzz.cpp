// The receipt path with hostile samples: actual lengths beyond the buffer or negative, odd
// stream ids and flags, media type changes with garbage records; through a filter whose pins
// share one allocator and through one that copies. Samples lie about lengths, never about
// where their memory is.
#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

#include "gate/silence_gate_filter.h"
#include "tests/support/graph_filters.h"

namespace {

using namespace tenvora;

// Everything a receiver can ask of this sample is drawn once in the constructor and then stays
// fixed. The single getters and GetProperties answer from the same props record, except GetSize,
// which reports the real buffer.
class HostileSample final : public IMediaSample2 {
 public:
  // The order of the draws decides how input bytes map to fields, so moving one changes what every
  // saved input means. When the input runs out, the remaining draws give zeros, false or short
  // blocks.
  HostileSample(FuzzedDataProvider& data) {
    props.cbData = sizeof props;
    props.dwTypeSpecificFlags = data.ConsumeIntegral<DWORD>();
    props.dwSampleFlags = data.ConsumeIntegral<DWORD>();
    props.lActual = data.ConsumeIntegral<LONG>();
    props.tStart = data.ConsumeIntegral<int64_t>();
    props.tStop = data.ConsumeIntegral<int64_t>();
    props.dwStreamId = data.ConsumeBool() ? AM_STREAM_MEDIA : data.ConsumeIntegral<DWORD>();
    if (data.ConsumeBool()) {
      InitMediaTypeRecord(&type);
      data.ConsumeData(&type.majortype, sizeof(GUID));
      if (data.ConsumeBool()) type.majortype = MEDIATYPE_Audio;
      type.formattype = data.ConsumeBool() ? FORMAT_WaveFormatEx : GUID_NULL;
      // The record's block is as long as cbFormat says, but 0 to 64 bytes falls on both sides of
      // the 18 bytes of a WAVEFORMATEX: a draw of 10 gives a block too short to hold one.
      typeBlock = data.ConsumeBytes<uint8_t>(data.ConsumeIntegralInRange(0, 64));
      type.cbFormat = ULONG(typeBlock.size());
      type.pbFormat = typeBlock.empty() ? nullptr : typeBlock.data();
      // This points into the sample itself, as pbFormat and pbBuffer point into its vectors, so a
      // copied sample would still refer to the first one's memory.
      props.pMediaType = &type;
    }
    buffer = data.ConsumeBytes<uint8_t>(data.ConsumeIntegralInRange(0, 8192));
    props.pbBuffer = buffer.empty() ? nullptr : buffer.data();
    // With the second choice, a buffer of 100 bytes may claim two billion, or a negative size.
    props.cbBuffer = data.ConsumeBool() ? LONG(buffer.size()) : data.ConsumeIntegral<LONG>();
    // When false, the receiver is refused IMediaSample2 and is left with the single getters, so
    // both ways of reading a sample get exercised.
    answersSecondInterface = data.ConsumeBool();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IMediaSample ||
        (answersSecondInterface && iid == IID_IMediaSample2)) {
      *out = static_cast<IMediaSample2*>(this);
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  // The counts are constants because the sample lives on the fuzz function's stack and must never
  // delete itself. A reference kept after that function returns would dangle.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetPointer(BYTE** out) override {
    *out = props.pbBuffer;
    return props.pbBuffer != nullptr ? S_OK : E_FAIL;
  }
  LONG STDMETHODCALLTYPE GetSize() override { return LONG(buffer.size()); }
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
    *start = props.tStart;
    *stop = props.tStop;
    return (props.dwSampleFlags & AM_SAMPLE_TIMEVALID) ? S_OK : static_cast<HRESULT>(0x80040249u);
  }
  // The setters accept and discard their values, so a receiver cannot alter what the sample
  // reports later in the run.
  HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return Flag(AM_SAMPLE_SPLICEPOINT); }
  HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsPreroll() override { return Flag(AM_SAMPLE_PREROLL); }
  HRESULT STDMETHODCALLTYPE SetPreroll(BOOL) override { return S_OK; }
  LONG STDMETHODCALLTYPE GetActualDataLength() override { return props.lActual; }
  HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG) override { return S_OK; }
  // The caller owns the record returned here, whereas GetProperties lends a pointer to the
  // sample's own.
  HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** out) override {
    *out = nullptr;
    if (props.pMediaType == nullptr) return S_FALSE;
    *out = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (*out == nullptr) return E_OUTOFMEMORY;
    CopyMediaTypeRecord(*out, props.pMediaType);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return Flag(AM_SAMPLE_DATADISCONTINUITY); }
  HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG*, LONGLONG*) override {
    return static_cast<HRESULT>(0x80040251u);
  }
  HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetProperties(DWORD length, BYTE* out) override {
    // A caller with a shorter structure gets only the leading fields, though cbData still states
    // the full size.
    std::memcpy(out, &props, std::min<DWORD>(length, sizeof props));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetProperties(DWORD, const BYTE*) override { return S_OK; }

 private:
  // S_FALSE is also a success code, so callers must compare with S_OK to read the answer.
  HRESULT Flag(DWORD flag) const { return (props.dwSampleFlags & flag) ? S_OK : S_FALSE; }

  AM_SAMPLE2_PROPERTIES props = {};
  AM_MEDIA_TYPE type = {};
  std::vector<uint8_t> typeBlock;
  std::vector<uint8_t> buffer;
  bool answersSecondInterface = true;
};

// A running graph: source, gate, sink; the source's buffers shared or read-only (copied).
struct Chain {
  // The filters must be in the graph before their pins are connected, and the connections made
  // before Run. Later runs then hand samples straight to the gate's input pin.
  explicit Chain(bool readOnly) {
    testing_support::MakeWaveType(&type, 16, 2);
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph,
                     graph.put_void());
    source = new testing_support::SourceFilter(type);
    source->pin->readOnly = readOnly;
    sourceRef = ComPtr<IBaseFilter>(source->FilterFace());
    sink = new testing_support::SinkFilter;
    sinkRef = ComPtr<IBaseFilter>(sink->FilterFace());
    HRESULT hr = S_OK;
    gate = static_cast<SilenceGateFilter*>(SilenceGateFilter::Create(nullptr, &hr));
    gateRef = ComPtr<IBaseFilter>(gate->FilterFace());
    graph->AddFilter(sourceRef.get(), u"source");
    graph->AddFilter(gateRef.get(), u"gate");
    graph->AddFilter(sinkRef.get(), u"sink");
    graph->ConnectDirect(source->pin->PinFace(), gate->PinAt(0)->PinFace(), &type);
    graph->ConnectDirect(gate->PinAt(1)->PinFace(), sink->InputPin()->PinFace(), nullptr);
    gate->PinAt(0)->PinFace()->QueryInterface(IID_IMemInputPin, input.put_void());
    ComPtr<IMediaControl> control;
    graph.As(IID_IMediaControl, &control);
    graph.As(IID_IMediaEvent, &events);
    control->Run();
  }
  // The graph queues every event until it is read: read them all, or the queue grows with
  // every run.
  void DropEvents() {
    LONG code;
    LONG_PTR first, second;
    // A timeout of 0 makes GetEvent return at once when the queue is empty, which ends the loop.
    // FreeEventParams releases whatever an event's parameters hold.
    while (events->GetEvent(&code, &first, &second, 0) == S_OK) {
      events->FreeEventParams(code, first, second);
    }
  }
  MediaType type;
  ComPtr<IFilterGraph> graph;
  testing_support::SourceFilter* source;
  testing_support::SinkFilter* sink;
  SilenceGateFilter* gate;
  ComPtr<IBaseFilter> sourceRef, sinkRef, gateRef;
  ComPtr<IMemInputPin> input;
  ComPtr<IMediaEvent> events;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  static bool initialized = (CoInitialize(nullptr), true);
  (void)initialized;
  // COM must be initialized before these, as their constructor creates the filter graph. Both
  // outlive every run, so any state not set or cleared below carries over to the next input.
  static Chain shared(false), copying(true);
  FuzzedDataProvider data(input, size);
  Chain& chain = data.ConsumeBool() ? shared : copying;
  // By GateState's rules, 0 opens the gate and any other value closes it. A 16-bit peak is at most
  // 32768, so 40000 keeps the gate shut for such audio, while a negative threshold lets any
  // measured buffer open it.
  LONG threshold = data.ConsumeIntegralInRange<LONG>(-2, 40000);
  chain.gate->SetThreshold(&threshold);
  // Only 1 means drop-all; 0 and 2 both end it. Setting it each time keeps one run's mode out of
  // the next.
  chain.gate->SetDropAll(data.ConsumeIntegralInRange<LONG>(0, 2));
  HostileSample sample(data);
  // Any result is acceptable, since a refusal is a valid answer to such a sample; only a crash or
  // a sanitizer report counts as a failure.
  const HRESULT hr = chain.input->Receive(&sample);
  (void)hr;
  // A refused type change leaves the stream faulted until a flush: start each run clean.
  chain.gate->PinAt(0)->PinFace()->BeginFlush();
  chain.gate->PinAt(0)->PinFace()->EndFlush();
  chain.sink->received.clear();
  // Reading the queue costs more than a run: now and then is enough to keep it short.
  static unsigned runs = 0;
  // Both chains are drained, whichever one this run used.
  if (++runs % 1024 == 0) {
    shared.DropEvents();
    copying.DropEvents();
  }
  return 0;
}
