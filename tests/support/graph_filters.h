// A source and a sink filter on the framework's source and renderer bases, for end-to-end
// tests in a real graph: SourceFilter proposes one PCM type, streams a script of buffers from
// its own streaming thread (or has buffers pushed from the test's thread), and answers
// IMediaSeeking on its output pin (recording what it is asked); SinkFilter records every
// sample it receives and, being a renderer, reports EC_COMPLETE at the end of the stream.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "framework/renderer_filter.h"
#include "framework/source_filter.h"
#include "kit/com_ptr.h"
#include "kit/result.h"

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

// 16-bit stereo frames, every one with the given left and right samples.
inline std::vector<BYTE> StereoFrames(size_t count, int16_t left, int16_t right) {
  std::vector<BYTE> bytes(count * 4);
  for (size_t i = 0; i < count; ++i) {
    bytes[4 * i] = BYTE(left), bytes[4 * i + 1] = BYTE(uint16_t(left) >> 8);
    bytes[4 * i + 2] = BYTE(right), bytes[4 * i + 3] = BYTE(uint16_t(right) >> 8);
  }
  return bytes;
}

// One buffer of a script: its bytes and its start time (the stop time is 10 later).
struct ScriptedBuffer {
  std::vector<BYTE> data;
  REFERENCE_TIME start;
};

// The type record a sample holds itself (what its properties point at) when it brings a new
// type, else null: two samples must never share one, as each frees its own.
inline const AM_MEDIA_TYPE* TypeRecordOf(IMediaSample* sample) {
  ComPtr<IMediaSample2> sample2;
  AM_SAMPLE2_PROPERTIES props = {};
  if (FAILED(sample->QueryInterface(IID_IMediaSample2, sample2.put_void())) ||
      FAILED(sample2->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props))) ||
      !(props.dwSampleFlags & AM_SAMPLE_TYPECHANGED)) {
    return nullptr;
  }
  return props.pMediaType;
}

// The bits per sample of the type a sample brings, 0 when it brings none.
inline WORD CarriedBits(IMediaSample* sample) {
  AM_MEDIA_TYPE* carried = nullptr;
  WORD bits = 0;
  if (sample->GetMediaType(&carried) == S_OK && carried->cbFormat >= sizeof(WAVEFORMATEX)) {
    bits = reinterpret_cast<const WAVEFORMATEX*>(carried->pbFormat)->wBitsPerSample;
  }
  DeleteMediaTypeRecord(carried);
  return bits;
}

class SourcePin : public SourceOutputPin, public ForwardingFace<IMediaSeeking, SourcePin> {
 public:
  SourcePin(FilterBase* filter, CRITICAL_SECTION* lock, const AM_MEDIA_TYPE& offered)
      : SourceOutputPin(filter, lock, u"Output", u"Out") {
    type.Assign(offered);
  }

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
  std::vector<const AM_MEDIA_TYPE*> carriedRecords;  // of the samples Push gave a new type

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
    *slot = nullptr;
    return OfferAllocators(downstream, {0, 0, 1, 0}, TRUE, slot);
  }
  HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    ALLOCATOR_PROPERTIES props = {std::max(bufferCount, request->cBuffers),
                                  std::max(bufferBytes, request->cbBuffer),
                                  std::max<LONG>(request->cbAlign, 1), request->cbPrefix};
    ALLOCATOR_PROPERTIES actual;
    return allocator->SetProperties(&props, &actual);
  }
  HRESULT STDMETHODCALLTYPE Notify(IBaseFilter*, Quality) override {
    ++qualityMessages;
    return S_OK;
  }

  // The buffers the streaming thread delivers when the filter next leaves the stopped state,
  // then the end of the stream; each delivered sample's address goes to `delivered`. Without
  // a script the thread has nothing to stream, and buffers are pushed from the test's thread.
  void Script(std::vector<ScriptedBuffer> buffers, std::vector<IMediaSample*>* delivered) {
    script.assign(buffers.begin(), buffers.end());
    scriptDelivered = delivered;
    scripted = true;
  }
  HRESULT OnThreadStart() override { return scripted ? S_OK : S_FALSE; }
  HRESULT FillBuffer(IMediaSample* sample) override {
    if (script.empty()) {
      scripted = false;
      return S_FALSE;
    }
    const ScriptedBuffer next = std::move(script.front());
    script.pop_front();
    return Fill(sample, next.data, next.start, scriptDelivered);
  }

  // Fills one buffer with `data` (and the times) and delivers it from the calling thread; the
  // delivered sample's address goes to `delivered`. With `carried`, the sample brings that
  // new media type.
  HRESULT Push(const std::vector<BYTE>& data, REFERENCE_TIME start,
               std::vector<IMediaSample*>* delivered, const AM_MEDIA_TYPE* carried = nullptr) {
    ComPtr<IMediaSample> sample;
    RETURN_IF_FAILED(GetOutputBuffer(sample.put(), nullptr, nullptr, 0));
    RETURN_IF_FAILED(Fill(sample.get(), data, start, delivered));
    if (carried != nullptr) {
      RETURN_IF_FAILED(sample->SetMediaType(const_cast<AM_MEDIA_TYPE*>(carried)));
      carriedRecords.push_back(TypeRecordOf(sample.get()));
    }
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
  static HRESULT Fill(IMediaSample* sample, const std::vector<BYTE>& data, REFERENCE_TIME start,
                      std::vector<IMediaSample*>* delivered) {
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    if (LONG(data.size()) > sample->GetSize()) return E_INVALIDARG;
    if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
    sample->SetActualDataLength(LONG(data.size()));
    REFERENCE_TIME stop = start + 10;
    sample->SetTime(&start, &stop);
    if (delivered != nullptr) delivered->push_back(sample);
    return S_OK;
  }

  MediaType type;
  std::deque<ScriptedBuffer> script;
  std::vector<IMediaSample*>* scriptDelivered = nullptr;
  bool scripted = false;
};

class SourceFilter : public SourceFilterBase {
 public:
  static constexpr CLSID CLSID_TestSource = {0x7e57f11e, 0x0002, 0x4000, {2, 2, 2, 2, 2, 2, 2, 2}};
  explicit SourceFilter(const AM_MEDIA_TYPE& offered)
      : SourceFilterBase(nullptr, CLSID_TestSource), pin(new SourcePin(this, &section, offered)) {
    AdoptPin(pin);
  }
  SourcePin* const pin;
};

struct ReceivedSample {
  IMediaSample* sample;
  std::vector<BYTE> data;
  REFERENCE_TIME start;
  const AM_MEDIA_TYPE* typeRecord;  // TypeRecordOf the sample
  WORD carriedBits;                 // CarriedBits of the sample
};

// A renderer that records what it receives.
class SinkFilter : public RendererFilterBase {
 public:
  static constexpr CLSID CLSID_TestSink = {0x7e57f11e, 0x0003, 0x4000, {3, 3, 3, 3, 3, 3, 3, 3}};
  SinkFilter() : RendererFilterBase(nullptr, CLSID_TestSink) {}

  std::mutex receivedLock;
  std::vector<ReceivedSample> received;
  // Keeps a reference to every sample received until `kept` is cleared, as a renderer with a
  // queue would.
  bool keepSamples = false;
  std::vector<ComPtr<IMediaSample>> kept;
  std::atomic<int> endOfStreams{0};  // counted on the streaming thread
  bool flushed = false;

  HRESULT ValidateInputType(const AM_MEDIA_TYPE* type) override {
    return type->majortype == MEDIATYPE_Audio ? S_OK : S_FALSE;
  }
  HRESULT RenderSample(IMediaSample* sample) override {
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // What the sample holds, not what it claims: never past its buffer.
    const LONG length =
        std::max<LONG>(0, std::min(sample->GetActualDataLength(), sample->GetSize()));
    ReceivedSample record = {sample, std::vector<BYTE>(data, data + (data != nullptr ? length : 0)),
                             0, TypeRecordOf(sample), CarriedBits(sample)};
    REFERENCE_TIME stop;
    sample->GetTime(&record.start, &stop);
    std::lock_guard<std::mutex> guard(receivedLock);
    received.push_back(std::move(record));
    if (keepSamples) kept.emplace_back(sample);
    return S_OK;
  }
  void OnEndOfStream() override { ++endOfStreams; }
  void OnFlush(bool beginning) override {
    if (beginning) flushed = true;
  }
  struct Segment {
    REFERENCE_TIME start, stop;
    double rate;
  };
  std::vector<Segment> segments;
  void OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
    segments.push_back({start, stop, rate});
  }
};

}  // namespace tenvora::testing_support
