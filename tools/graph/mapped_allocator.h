// MappedAllocator: the WAV source's own allocator for a mapped input. Its samples have no
// memory of their own: the source points each one at the audio in the mapping
// (MappedSample::Lend), and the sample holds that part of the mapping until it is released.
// Where the source makes a buffer instead (a stand-in, before the gate opens), the sample
// takes memory of its own for it (MappedSample::Own) and keeps it for its next use.
// The buffers are writable (the mapping is copy-on-write), so the allocator is offered as not
// read-only and an in-place filter downstream passes these very samples on.
//
// Pooled as allocators are: GetBuffer waits while all cBuffers samples are out (or answers
// VFW_E_TIMEOUT with AM_GBF_NOWAIT), a sample's last Release returns it to the pool and drops
// its part of the mapping, Decommit wakes the waiters with VFW_E_NOT_COMMITTED. Any thread.
// A sample is made when the pool first has none free, not at Commit: a short take uses a few
// of the hundreds a long one may hold at once.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "kit/com_class.h"
#include "platform/media.h"
#include "tools/io/byte_stream.h"

namespace tenvora::tools {

class MappedAllocator;

class MappedSample final : public ComClass<Face<IMediaSample, IID_IMediaSample>> {
 public:
  explicit MappedSample(MappedAllocator* pool) : pool(pool) {}

  // Points the sample at `length` bytes that `view` holds; takes the caller's reference on
  // the view. Called by the source that took the sample from the pool, before delivering it.
  void Lend(const uint8_t* bytes, size_t length, MappedView* view);
  // Points the sample at `length` bytes of memory of its own, for the source to fill; null
  // where the system refuses the memory.
  uint8_t* Own(size_t length);

  HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) override;
  LONG STDMETHODCALLTYPE GetSize() override { return size; }
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return syncPoint ? S_OK : S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL value) override;
  HRESULT STDMETHODCALLTYPE IsPreroll() override { return preroll ? S_OK : S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetPreroll(BOOL value) override;
  LONG STDMETHODCALLTYPE GetActualDataLength() override { return actual; }
  HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) override;
  // The samples never change the stream's type: no type, and only "none" can be set.
  HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** type) override;
  HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return discontinuity ? S_OK : S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL value) override;
  HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* start, LONGLONG* stop) override;
  HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* start, LONGLONG* stop) override;

 private:
  friend class MappedAllocator;
  // Back to the pool: forgets the bytes, the times and the flags.
  void LastReleased() override;
  void Reset();

  MappedAllocator* const pool;
  BYTE* bytes = nullptr;
  MappedView* view = nullptr;
  std::unique_ptr<uint8_t[]> own;  // Own()'s memory, kept across uses
  size_t ownLength = 0;
  LONG size = 0, actual = 0;
  REFERENCE_TIME start = 0, stop = 0;
  LONGLONG mediaStart = 0, mediaStop = 0;
  bool timeSet = false, stopSet = false, mediaTimeSet = false;
  bool syncPoint = false, preroll = false, discontinuity = false;
};

class MappedAllocator final : public ComClass<Face<IMemAllocator, IID_IMemAllocator>> {
 public:
  MappedAllocator() = default;
  ~MappedAllocator() override;

  // Takes the count and the length as asked (the length is the most a sample will be lent);
  // alignment and prefix must be 1 and 0, since the bytes lie where the file has them.
  HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request,
                                          ALLOCATOR_PROPERTIES* actual) override;
  HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* properties) override;
  HRESULT STDMETHODCALLTYPE Commit() override;
  HRESULT STDMETHODCALLTYPE Decommit() override;
  HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                      REFERENCE_TIME* stop, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* sample) override;

  // The most a sample may be lent.
  LONG BufferBytes() const { return properties.cbBuffer; }

 private:
  friend class MappedSample;
  // A sample's last Release.
  void Return(MappedSample* sample);

  std::mutex lock;
  std::condition_variable returned;
  ALLOCATOR_PROPERTIES properties = {0, 0, 1, 0};
  bool committed = false;
  bool sized = false;
  std::vector<MappedSample*> all, free;
};

}  // namespace tenvora::tools
