// A source and a sink filter on the framework's bases, for end-to-end tests in a real graph:
// SourceFilter proposes one PCM type, pushes buffers from the test's streaming thread and
// answers IMediaSeeking on its output pin (recording what it is asked); SinkFilter records
// every sample it receives and reports EC_COMPLETE at the end of the stream.
#pragma once

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "com/com_ptr.h"
#include "framework/auto_lock.h"
#include "framework/input_pin_base.h"
#include "framework/output_pin_base.h"
#include "framework/wide_string.h"

namespace tenvora::testing_support {

// A PCM media type: audio, FORMAT_WaveFormatEx, a whole WAVEFORMATEX (or `formatBytes`).
inline void MakeWaveType(MediaType* type, WORD bits, WORD channels, DWORD rate = 44100,
                         WORD tag = WAVE_FORMAT_PCM,
                         ULONG formatBytes = sizeof(WAVEFORMATEXTENSIBLE)) {
  WAVEFORMATEXTENSIBLE format = {};
  format.Format.wFormatTag = tag;
  format.Format.nChannels = channels;
  format.Format.nSamplesPerSec = rate;
  format.Format.wBitsPerSample = bits;
  format.Format.nBlockAlign = WORD(bits / 8 * channels);
  format.Format.nAvgBytesPerSec = rate * format.Format.nBlockAlign;
  format.Format.cbSize = tag == WAVE_FORMAT_EXTENSIBLE ? 22 : 0;
  format.wValidBitsPerSample = bits;
  format.SubFormat = MEDIASUBTYPE_PCM;
  AM_MEDIA_TYPE record;
  InitMediaTypeRecord(&record);
  record.majortype = MEDIATYPE_Audio;
  record.subtype = MEDIASUBTYPE_PCM;
  record.formattype = FORMAT_WaveFormatEx;
  record.cbFormat = formatBytes;
  record.pbFormat = reinterpret_cast<BYTE*>(&format);
  type->Assign(record);
}

// Base of both test filters: one pin, its own lock, stop and find by id.
template <typename Pin>
class OnePinFilter : public FilterBase {
 public:
  static constexpr CLSID CLSID_OnePin = {0x7e57f11e, 0x0002, 0x4000, {2, 2, 2, 2, 2, 2, 2, 2}};
  OnePinFilter() : FilterBase(nullptr, &section, CLSID_OnePin) {
    InitializeCriticalSection(&section);
  }
  ~OnePinFilter() override {
    delete pin;
    DeleteCriticalSection(&section);
  }
  LONG PinCount() override { return 1; }
  PinBase* PinAt(LONG index) override { return index == 0 ? pin : nullptr; }
  HRESULT STDMETHODCALLTYPE Stop() override {
    AutoLock guard(&section);
    if (state != State_Stopped && pin->IsConnected()) pin->OnInactive();
    state = State_Stopped;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (WideCompare(id, pin->Id()) != 0) return VFW_E_NOT_FOUND;
    *out = pin->PinFace();
    (*out)->AddRef();
    return S_OK;
  }

  Pin* pin = nullptr;

 protected:
  CRITICAL_SECTION section;
};

class SourcePin : public OutputPinBase, public ForwardingFace<IMediaSeeking, SourcePin> {
 public:
  SourcePin(FilterBase* filter, CRITICAL_SECTION* lock, const AM_MEDIA_TYPE& offered)
      : OutputPinBase(filter, lock, u"Output") {
    type.Assign(offered);
  }
  const WCHAR* Id() const { return u"Out"; }

  // How the pin settles its allocator: the framework's way (downstream's or its own, notified
  // as not read-only), or the way some of the platform's filters do it, without ever calling
  // NotifyAllocator: an allocator of its own, the one downstream hands out, or one of its own
  // after asking downstream for one and leaving that unsized, each used unnamed.
  enum class AllocatorUse { Notified, OwnUnnamed, DownstreamUnnamed, OwnUnnamedAfterAsking };
  AllocatorUse allocatorUse = AllocatorUse::Notified;
  bool readOnly = false;  // insist on read-only buffers
  LONG bufferBytes = 4096;
  LONG bufferCount = 4;
  std::vector<LONGLONG> seekRequests;
  LONG qualityMessages = 0;

  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IMediaSeeking) return ReturnInterface(static_cast<IMediaSeeking*>(this), out);
    return OutputPinBase::NonDelegatingQueryInterface(iid, out);
  }
  HRESULT MediaTypeAt(LONG index, MediaType* out) override {
    if (index != 0) return VFW_S_NO_MORE_ITEMS;
    return out->Assign(type);
  }
  HRESULT ValidateMediaType(const AM_MEDIA_TYPE* candidate) override {
    return SameMediaType(*candidate, type) ? S_OK : S_FALSE;
  }
  // With read-only buffers: the downstream allocator first, else an own one, each notified
  // as read-only.
  HRESULT ChooseAllocator(IMemInputPin* downstream, IMemAllocator** slot) override {
    if (allocatorUse != AllocatorUse::Notified) {
      *slot = nullptr;
      if (allocatorUse == AllocatorUse::OwnUnnamedAfterAsking) {
        ComPtr<IMemAllocator> offered;
        downstream->GetAllocator(offered.put());
      }
      HRESULT hr = allocatorUse == AllocatorUse::DownstreamUnnamed ? downstream->GetAllocator(slot)
                                                                   : MakeAllocator(slot);
      ALLOCATOR_PROPERTIES request = {0, 0, 1, 0};
      if (SUCCEEDED(hr)) hr = SizeBuffers(*slot, &request);
      if (FAILED(hr) && *slot != nullptr) {
        (*slot)->Release();
        *slot = nullptr;
      }
      return hr;
    }
    if (!readOnly) return OutputPinBase::ChooseAllocator(downstream, slot);
    HRESULT hr = E_FAIL;
    for (int choice = 0; choice < 2 && FAILED(hr); ++choice) {
      *slot = nullptr;
      hr = choice == 0 ? downstream->GetAllocator(slot) : MakeAllocator(slot);
      ALLOCATOR_PROPERTIES request = {0, 0, 1, 0};
      if (SUCCEEDED(hr)) hr = SizeBuffers(*slot, &request);
      if (SUCCEEDED(hr)) hr = downstream->NotifyAllocator(*slot, TRUE);
      if (FAILED(hr) && *slot != nullptr) {
        (*slot)->Release();
        *slot = nullptr;
      }
    }
    return hr;
  }
  HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    ALLOCATOR_PROPERTIES props = {std::max(bufferCount, request->cBuffers),
                                  std::max(bufferBytes, request->cbBuffer),
                                  std::max<LONG>(request->cbAlign, 1), request->cbPrefix};
    ALLOCATOR_PROPERTIES actual;
    return allocator->SetProperties(&props, &actual);
  }
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override { return WideDuplicate(Id(), id); }
  HRESULT STDMETHODCALLTYPE Notify(IBaseFilter*, Quality) override {
    ++qualityMessages;
    return S_OK;
  }

  // Fills one buffer with `data` (and the times) and delivers it; the delivered sample's
  // address goes to `delivered`.
  HRESULT Push(const std::vector<BYTE>& data, REFERENCE_TIME start,
               std::vector<IMediaSample*>* delivered) {
    ComPtr<IMediaSample> sample;
    HRESULT hr = GetOutputBuffer(sample.put(), nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    if (LONG(data.size()) > sample->GetSize()) return E_INVALIDARG;
    if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
    sample->SetActualDataLength(LONG(data.size()));
    REFERENCE_TIME stop = start + 10;
    sample->SetTime(&start, &stop);
    if (delivered != nullptr) delivered->push_back(sample.get());
    return DeliverSample(sample.get());
  }

  // IMediaSeeking, recording positions asked for.
  HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* c) override {
    *c = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* f) override {
    return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* f) override {
    *f = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* f) override { return QueryPreferredFormat(f); }
  HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* f) override {
    return IsFormatSupported(f);
  }
  HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* f) override { return IsFormatSupported(f); }
  HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* d) override {
    *d = 123456789;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* p) override { return GetDuration(p); }
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* p) override {
    *p = seekRequests.empty() ? 0 : seekRequests.back();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG,
                                              const GUID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* current, DWORD, LONGLONG*, DWORD) override {
    if (current != nullptr) seekRequests.push_back(*current);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* current, LONGLONG* stop) override {
    GetCurrentPosition(current);
    return GetDuration(stop);
  }
  HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* earliest, LONGLONG* latest) override {
    *earliest = 0;
    return GetDuration(latest);
  }
  HRESULT STDMETHODCALLTYPE SetRate(double) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetRate(double* rate) override {
    *rate = 1.0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* preroll) override {
    *preroll = 0;
    return S_OK;
  }

 private:
  MediaType type;
};

class SourceFilter : public OnePinFilter<SourcePin> {
 public:
  explicit SourceFilter(const AM_MEDIA_TYPE& offered) {
    pin = new SourcePin(this, &section, offered);
  }
};

struct ReceivedSample {
  IMediaSample* sample;
  std::vector<BYTE> data;
  REFERENCE_TIME start;
};

class SinkPin : public InputPinBase {
 public:
  SinkPin(FilterBase* filter, CRITICAL_SECTION* lock) : InputPinBase(filter, lock, u"Input") {}
  const WCHAR* Id() const { return u"In"; }

  std::mutex receivedLock;
  std::vector<ReceivedSample> received;
  // Keeps a reference to every sample received until `kept` is cleared, as a renderer with a
  // queue would.
  bool keepSamples = false;
  std::vector<ComPtr<IMediaSample>> kept;
  int endOfStreams = 0;
  bool flushed = false;

  HRESULT ValidateMediaType(const AM_MEDIA_TYPE* type) override {
    return type->majortype == MEDIATYPE_Audio ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override {
    HRESULT hr = CheckReceipt(sample);
    if (hr == S_OK) {
      BYTE* data = nullptr;
      sample->GetPointer(&data);
      // What the sample holds, not what it claims: never past its buffer.
      const LONG length =
          std::max<LONG>(0, std::min(sample->GetActualDataLength(), sample->GetSize()));
      ReceivedSample record = {sample,
                               std::vector<BYTE>(data, data + (data != nullptr ? length : 0)), 0};
      REFERENCE_TIME stop;
      sample->GetTime(&record.start, &stop);
      std::lock_guard<std::mutex> guard(receivedLock);
      received.push_back(std::move(record));
      if (keepSamples) kept.emplace_back(sample);
    }
    EndReceipt();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE EndOfStream() override {
    const HRESULT hr = CheckCanStream();
    if (hr != S_OK) return hr;
    ++endOfStreams;
    return filter->SendEvent(EC_COMPLETE, S_OK, 0);
  }
  HRESULT STDMETHODCALLTYPE BeginFlush() override {
    flushed = true;
    return BeginFlushPart();
  }
  HRESULT STDMETHODCALLTYPE EndFlush() override { return EndFlushPart(); }
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override { return WideDuplicate(Id(), id); }
};

// A renderer: the graph waits for its EC_COMPLETE.
class SinkFilter : public OnePinFilter<SinkPin>,
                   public ForwardingFace<IAMFilterMiscFlags, SinkFilter> {
 public:
  SinkFilter() { pin = new SinkPin(this, &section); }
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IAMFilterMiscFlags) {
      return ReturnInterface(static_cast<IAMFilterMiscFlags*>(this), out);
    }
    return OnePinFilter<SinkPin>::NonDelegatingQueryInterface(iid, out);
  }
  ULONG STDMETHODCALLTYPE GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }
};

}  // namespace tenvora::testing_support
