// The memory allocator and its media samples.
//
// SetProperties grants whole buffers of the requested size, each aligned and with the
// requested prefix before it. Commit allocates the buffers; GetBuffer hands out an empty
// sample holding one reference and waits while every buffer is in use; Decommit wakes the
// waiters and makes GetBuffer fail, and the buffers are freed once every sample is back. A
// sample goes back to its allocator on its last Release, and holds a reference on the
// allocator while it is out.
//
// Where behaviour is a matter of taste the platform's (as Wine 8 shows it) is followed: a
// new sample's actual length is its size, GetBuffer's times are hints that are not stored,
// SetProperties of a sample does not check the actual length against the buffer.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "kit/com_class.h"
#include "platform/media.h"
#include "runtime/fault_counter.h"
#include "runtime/faults.h"
#include "runtime/no_throw.h"
#include "runtime/runtime_classes.h"

namespace tenvora::runtime {
namespace {

FaultCounter callFault;
std::atomic<int64_t> outstandingSamples{0};
std::atomic<int64_t> memoryBlocks{0};

// True when this allocator call is the one a test asked to fail.
bool InjectedFailure() { return callFault.Strike(); }

AM_MEDIA_TYPE* CopyType(const AM_MEDIA_TYPE& source) {
  auto* copy = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (copy == nullptr) return nullptr;
  *copy = source;
  if (source.cbFormat != 0) {
    copy->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source.cbFormat));
    if (copy->pbFormat == nullptr) {
      CoTaskMemFree(copy);
      return nullptr;
    }
    std::memcpy(copy->pbFormat, source.pbFormat, source.cbFormat);
  } else {
    copy->pbFormat = nullptr;
  }
  if (copy->pUnk != nullptr) copy->pUnk->AddRef();
  return copy;
}

void FreeType(AM_MEDIA_TYPE* type) {
  if (type == nullptr) return;
  if (type->cbFormat != 0) CoTaskMemFree(type->pbFormat);
  if (type->pUnk != nullptr) type->pUnk->Release();
  CoTaskMemFree(type);
}

class MemoryAllocator;

// Owned by its allocator: the last Release hands it back instead of destroying it.
class MediaSample final
    : public ComClass<Face<IMediaSample2, IID_IMediaSample, IID_IMediaSample2>> {
 public:
  MediaSample(MemoryAllocator* owner, BYTE* buffer, LONG size)
      : owner(owner), buffer(buffer), size(size) {}
  ~MediaSample() override { FreeType(type); }

  // Clears what the last user left and hands the sample out with one reference.
  void HandOut() {
    flags = 0;
    actual = size;
    start = stop = mediaStart = mediaStop = 0;
    mediaTimeValid = false;
    streamId = AM_STREAM_MEDIA;
    typeSpecificFlags = 0;
    FreeType(type);
    type = nullptr;
    refCount.store(1);
  }

  HRESULT STDMETHODCALLTYPE GetPointer(BYTE** out) override {
    if (out == nullptr) return E_POINTER;
    *out = buffer;
    return S_OK;
  }
  LONG STDMETHODCALLTYPE GetSize() override { return size; }
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* outStart, REFERENCE_TIME* outStop) override {
    if (outStart == nullptr || outStop == nullptr) return E_POINTER;
    if (!(flags & AM_SAMPLE_TIMEVALID)) return VFW_E_SAMPLE_TIME_NOT_SET;
    *outStart = start;
    if (!(flags & AM_SAMPLE_STOPVALID)) {
      // One past the start, but never past the last time there is.
      *outStop = start < INT64_MAX ? start + 1 : start;
      return VFW_S_NO_STOP_TIME;
    }
    *outStop = stop;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* newStart, REFERENCE_TIME* newStop) override {
    flags &= ~(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
    if (newStart != nullptr) {
      start = *newStart;
      flags |= AM_SAMPLE_TIMEVALID;
      if (newStop != nullptr) {
        stop = *newStop;
        flags |= AM_SAMPLE_STOPVALID;
      }
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return Flag(AM_SAMPLE_SPLICEPOINT); }
  HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL on) override {
    return SetFlag(AM_SAMPLE_SPLICEPOINT, on);
  }
  HRESULT STDMETHODCALLTYPE IsPreroll() override { return Flag(AM_SAMPLE_PREROLL); }
  HRESULT STDMETHODCALLTYPE SetPreroll(BOOL on) override { return SetFlag(AM_SAMPLE_PREROLL, on); }
  LONG STDMETHODCALLTYPE GetActualDataLength() override { return actual; }
  HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) override {
    if (length < 0 || length > size) return VFW_E_BUFFER_OVERFLOW;
    actual = length;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (type == nullptr) return S_FALSE;
    *out = CopyType(*type);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* newType) override {
    FreeType(type);
    type = nullptr;
    flags &= ~AM_SAMPLE_TYPECHANGED;
    if (newType == nullptr) return S_OK;
    type = CopyType(*newType);
    if (type == nullptr) return E_OUTOFMEMORY;
    flags |= AM_SAMPLE_TYPECHANGED;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return Flag(AM_SAMPLE_DATADISCONTINUITY); }
  HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL on) override {
    return SetFlag(AM_SAMPLE_DATADISCONTINUITY, on);
  }
  HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* outStart, LONGLONG* outStop) override {
    if (outStart == nullptr || outStop == nullptr) return E_POINTER;
    if (!mediaTimeValid) return VFW_E_MEDIA_TIME_NOT_SET;
    *outStart = mediaStart;
    *outStop = mediaStop;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* newStart, LONGLONG* newStop) override {
    mediaTimeValid = newStart != nullptr && newStop != nullptr;
    if (mediaTimeValid) {
      mediaStart = *newStart;
      mediaStop = *newStop;
    }
    return S_OK;
  }

  // The properties record up to `length` bytes of it. The whole record, which nearly every
  // caller asks for, is filled in place when the caller's memory is aligned as one: a record
  // built on the stack and copied out costs more than the rest of a receipt.
  HRESULT STDMETHODCALLTYPE GetProperties(DWORD length, BYTE* out) override {
    if (out == nullptr) return E_POINTER;
    if (length >= sizeof(AM_SAMPLE2_PROPERTIES) &&
        reinterpret_cast<uintptr_t>(out) % alignof(AM_SAMPLE2_PROPERTIES) == 0) {
      FillProperties(reinterpret_cast<AM_SAMPLE2_PROPERTIES*>(out));
      return S_OK;
    }
    AM_SAMPLE2_PROPERTIES props = {};
    FillProperties(&props);
    props.cbData = std::min<DWORD>(length, sizeof props);
    std::memcpy(out, &props, props.cbData);
    return S_OK;
  }
  // Takes the fields before pbBuffer; a longer record may not move the buffer.
  HRESULT STDMETHODCALLTYPE SetProperties(DWORD length, const BYTE* in) override {
    if (in == nullptr) return E_POINTER;
    AM_SAMPLE2_PROPERTIES props;
    if (length < offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer) || length > sizeof props) {
      return E_INVALIDARG;
    }
    std::memcpy(&props, in, length);
    if (length > offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer) &&
        (props.pbBuffer != buffer || (length == sizeof props && props.cbBuffer != size))) {
      return E_INVALIDARG;
    }
    if (props.dwSampleFlags & AM_SAMPLE_TYPECHANGED) {
      AM_MEDIA_TYPE* copy = props.pMediaType != nullptr ? CopyType(*props.pMediaType) : nullptr;
      if (props.pMediaType != nullptr && copy == nullptr) return E_OUTOFMEMORY;
      FreeType(type);
      type = copy;
    }
    typeSpecificFlags = props.dwTypeSpecificFlags;
    flags = props.dwSampleFlags;
    actual = props.lActual;
    start = props.tStart;
    stop = props.tStop;
    streamId = props.dwStreamId;
    return S_OK;
  }

 private:
  void LastReleased() override;

  void FillProperties(AM_SAMPLE2_PROPERTIES* props) const {
    props->cbData = sizeof *props;
    props->dwTypeSpecificFlags = typeSpecificFlags;
    props->dwSampleFlags = flags;
    props->lActual = actual;
    props->tStart = start;
    props->tStop = stop;
    props->dwStreamId = streamId;
    props->pMediaType = type;
    props->pbBuffer = buffer;
    props->cbBuffer = size;
  }

  HRESULT Flag(DWORD flag) const { return (flags & flag) ? S_OK : S_FALSE; }
  HRESULT SetFlag(DWORD flag, BOOL on) {
    flags = on ? (flags | flag) : (flags & ~flag);
    return S_OK;
  }

  MemoryAllocator* const owner;
  BYTE* const buffer;
  const LONG size;
  DWORD flags = 0;
  DWORD typeSpecificFlags = 0;
  DWORD streamId = AM_STREAM_MEDIA;
  LONG actual = 0;
  REFERENCE_TIME start = 0, stop = 0;
  LONGLONG mediaStart = 0, mediaStop = 0;
  bool mediaTimeValid = false;
  AM_MEDIA_TYPE* type = nullptr;
};

class MemoryAllocator final : public ComClass<Face<IMemAllocator, IID_IMemAllocator>> {
 public:
  ~MemoryAllocator() override { FreeBuffers(); }

  HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request,
                                          ALLOCATOR_PROPERTIES* actual) override {
    if (request == nullptr || actual == nullptr) return E_POINTER;
    if (InjectedFailure()) return E_OUTOFMEMORY;
    std::lock_guard<std::mutex> guard(lock);
    if (committed) return VFW_E_ALREADY_COMMITTED;
    if (!samples.empty() && samples.size() != freeSamples.size()) return VFW_E_BUFFERS_OUTSTANDING;
    if (request->cbAlign <= 0 || (request->cbAlign & (request->cbAlign - 1)) != 0) {
      return VFW_E_BADALIGN;
    }
    if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0) {
      return E_INVALIDARG;
    }
    FreeBuffers();
    properties = *request;
    if (properties.cBuffers == 0) properties.cBuffers = 1;
    propertiesSet = true;
    *actual = properties;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* out) override {
    if (out == nullptr) return E_POINTER;
    if (InjectedFailure()) return E_OUTOFMEMORY;
    std::lock_guard<std::mutex> guard(lock);
    *out = properties;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Commit() override {
    return AnswerOutOfMemory(E_OUTOFMEMORY, [&]() -> HRESULT {
      if (InjectedFailure()) return E_OUTOFMEMORY;
      std::lock_guard<std::mutex> guard(lock);
      if (!propertiesSet) return VFW_E_SIZENOTSET;
      if (committed) return S_OK;
      if (samples.empty()) {
        const size_t stride = RoundUp(size_t(properties.cbPrefix) + size_t(properties.cbBuffer),
                                      size_t(properties.cbAlign));
        const size_t total =
            RoundUp(stride * size_t(properties.cBuffers) + 1, size_t(properties.cbAlign));
        memory = static_cast<BYTE*>(std::aligned_alloc(size_t(properties.cbAlign), total));
        if (memory == nullptr) return E_OUTOFMEMORY;
        ++memoryBlocks;
        for (LONG i = 0; i < properties.cBuffers; ++i) {
          BYTE* data = memory + stride * size_t(i) + size_t(properties.cbPrefix);
          auto* sample = new (std::nothrow) MediaSample(this, data, properties.cbBuffer);
          if (sample == nullptr) {
            FreeBuffers();
            return E_OUTOFMEMORY;
          }
          samples.push_back(sample);
          freeSamples.push_back(sample);
        }
      }
      committed = true;
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE Decommit() override {
    if (InjectedFailure()) return E_OUTOFMEMORY;
    std::lock_guard<std::mutex> guard(lock);
    committed = false;
    if (freeSamples.size() == samples.size()) FreeBuffers();
    sampleReturned.notify_all();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** out, REFERENCE_TIME*, REFERENCE_TIME*,
                                      DWORD flags) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (InjectedFailure()) return E_OUTOFMEMORY;
    std::unique_lock<std::mutex> guard(lock);
    if (!committed) return VFW_E_NOT_COMMITTED;
    if (freeSamples.empty() && (flags & AM_GBF_NOWAIT)) return VFW_E_TIMEOUT;
    sampleReturned.wait(guard, [this] { return !committed || !freeSamples.empty(); });
    if (!committed) return VFW_E_NOT_COMMITTED;
    MediaSample* sample = freeSamples.back();
    freeSamples.pop_back();
    sample->HandOut();
    AddRef();  // the sample keeps its allocator while it is out
    ++outstandingSamples;
    *out = sample;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* sample) override {
    {
      std::lock_guard<std::mutex> guard(lock);
      freeSamples.push_back(static_cast<MediaSample*>(sample));
      --outstandingSamples;
      if (!committed && freeSamples.size() == samples.size()) FreeBuffers();
      sampleReturned.notify_all();
    }
    Release();
    return S_OK;
  }

 private:
  static size_t RoundUp(size_t value, size_t to) { return (value + to - 1) / to * to; }

  void FreeBuffers() {
    for (MediaSample* sample : samples) delete sample;
    samples.clear();
    freeSamples.clear();
    if (memory != nullptr) --memoryBlocks;
    std::free(memory);
    memory = nullptr;
  }

  std::mutex lock;
  std::condition_variable sampleReturned;
  ALLOCATOR_PROPERTIES properties = {0, 0, 0, 0};
  bool propertiesSet = false;
  bool committed = false;
  BYTE* memory = nullptr;
  std::vector<MediaSample*> samples;
  std::vector<MediaSample*> freeSamples;
};

void MediaSample::LastReleased() { owner->ReleaseBuffer(this); }

}  // namespace

HRESULT CreateMemoryAllocator(IUnknown* outer, REFIID iid, void** out) {
  return CreateUnaggregated<MemoryAllocator>(outer, iid, out);
}

void FailNthAllocatorCall(int32_t n) { callFault.Arm(n); }
int64_t OutstandingSamples() { return outstandingSamples.load(); }
int64_t AllocatorMemoryBlocks() { return memoryBlocks.load(); }
bool AllocatorCallFailurePending() { return callFault.Pending(); }

}  // namespace tenvora::runtime
