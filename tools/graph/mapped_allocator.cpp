/*
 * Samples circulate between a free list and their users: GetBuffer hands one out with a reference
 * on the allocator, the source aims it at mapped or owned bytes, and its last release resets it,
 * lists it as free and gives that reference back. SetProperties must come before Commit, and
 * Commit before GetBuffer. One mutex guards the pool's lists and flags, while a sample's own
 * fields are unguarded and belong to whoever holds it.
 */
#include "tools/graph/mapped_allocator.h"

#include <new>

#include "tools/system/mapped_source.h"

namespace tenvora::tools {

// MappedSample ------------------------------------------------------------------------------

void MappedSample::Lend(const uint8_t* data, size_t length, MappedView* holder) {
  ReleaseView(view);
  bytes = const_cast<BYTE*>(data);  // copy-on-write pages: writable, though nothing writes
  view = holder;
  size = actual = LONG(length);
}

uint8_t* MappedSample::Own(size_t length) {
  ReleaseView(view);
  view = nullptr;
  // The block only grows: after 8000 bytes, a request for 4000 reuses it and reports a size of
  // 4000.
  if (ownLength < length) {
    own.reset(new (std::nothrow) uint8_t[length]);
    // A refused allocation has already dropped the old block, so the recorded length falls to 0;
    // otherwise a later small request would match a block that is gone.
    ownLength = own != nullptr ? length : 0;
    if (own == nullptr) return nullptr;
  }
  bytes = own.get();
  size = actual = LONG(length);
  return own.get();
}

HRESULT MappedSample::GetPointer(BYTE** buffer) {
  if (buffer == nullptr) return E_POINTER;
  *buffer = bytes;
  return S_OK;
}

HRESULT MappedSample::GetTime(REFERENCE_TIME* first, REFERENCE_TIME* last) {
  if (first == nullptr || last == nullptr) return E_POINTER;
  if (!timeSet) return VFW_E_SAMPLE_TIME_NOT_SET;
  *first = start;
  // A start of 500 without a stop yields 500 to 501, and a success code that says the stop is made
  // up.
  if (!stopSet) {
    *last = start + 1;
    return VFW_S_NO_STOP_TIME;
  }
  *last = stop;
  return S_OK;
}

HRESULT MappedSample::SetTime(REFERENCE_TIME* first, REFERENCE_TIME* last) {
  // A null start clears both times, and a stop without a start is ignored.
  timeSet = first != nullptr;
  stopSet = timeSet && last != nullptr;
  if (timeSet) start = *first;
  if (stopSet) stop = *last;
  return S_OK;
}

HRESULT MappedSample::SetSyncPoint(BOOL value) {
  syncPoint = value != FALSE;
  return S_OK;
}

HRESULT MappedSample::SetPreroll(BOOL value) {
  preroll = value != FALSE;
  return S_OK;
}

HRESULT MappedSample::SetActualDataLength(LONG length) {
  // The limit is the length last lent or owned, not the pool's buffer length.
  if (length < 0 || length > size) return VFW_E_BUFFER_OVERFLOW;
  actual = length;
  return S_OK;
}

HRESULT MappedSample::GetMediaType(AM_MEDIA_TYPE** type) {
  if (type == nullptr) return E_POINTER;
  *type = nullptr;
  return S_FALSE;
}

HRESULT MappedSample::SetMediaType(AM_MEDIA_TYPE* type) {
  return type == nullptr ? S_OK : E_NOTIMPL;
}

HRESULT MappedSample::SetDiscontinuity(BOOL value) {
  discontinuity = value != FALSE;
  return S_OK;
}

HRESULT MappedSample::GetMediaTime(LONGLONG* first, LONGLONG* last) {
  if (first == nullptr || last == nullptr) return E_POINTER;
  if (!mediaTimeSet) return VFW_E_MEDIA_TIME_NOT_SET;
  *first = mediaStart;
  *last = mediaStop;
  return S_OK;
}

HRESULT MappedSample::SetMediaTime(LONGLONG* first, LONGLONG* last) {
  mediaTimeSet = first != nullptr && last != nullptr;
  if (mediaTimeSet) mediaStart = *first, mediaStop = *last;
  return S_OK;
}

void MappedSample::Reset() {
  ReleaseView(view);
  view = nullptr;
  bytes = nullptr;
  size = actual = 0;
  timeSet = stopSet = mediaTimeSet = false;
  syncPoint = preroll = discontinuity = false;
}

void MappedSample::LastReleased() { pool->Return(this); }

// MappedAllocator ---------------------------------------------------------------------------

MappedAllocator::~MappedAllocator() {
  // Every sample is back: each out held a reference on the allocator.
  for (MappedSample* sample : all) delete sample;
}

HRESULT MappedAllocator::SetProperties(ALLOCATOR_PROPERTIES* request,
                                       ALLOCATOR_PROPERTIES* actual) {
  if (request == nullptr || actual == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> guard(lock);
  if (committed) return VFW_E_ALREADY_COMMITTED;
  // The lists differ in length exactly while samples are out.
  if (all.size() != free.size()) return VFW_E_BUFFERS_OUTSTANDING;
  if (request->cbAlign > 1 || request->cbPrefix != 0) return VFW_E_BADALIGN;
  if (request->cBuffers <= 0 || request->cbBuffer <= 0) return E_INVALIDARG;
  properties = {request->cBuffers, request->cbBuffer, 1, 0};
  sized = true;
  *actual = properties;
  return S_OK;
}

HRESULT MappedAllocator::GetProperties(ALLOCATOR_PROPERTIES* out) {
  if (out == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> guard(lock);
  *out = properties;
  return S_OK;
}

HRESULT MappedAllocator::Commit() {
  std::lock_guard<std::mutex> guard(lock);
  if (!sized) return VFW_E_SIZENOTSET;
  // Room for every sample the pool may make, so that making one later asks for no more.
  try {
    all.reserve(size_t(properties.cBuffers));
    // Room here too, since Return adds to this list while a sample is being released and must not
    // fail for memory.
    free.reserve(size_t(properties.cBuffers));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  committed = true;
  return S_OK;
}

HRESULT MappedAllocator::Decommit() {
  {
    std::lock_guard<std::mutex> guard(lock);
    committed = false;
  }
  // Waiters recheck the committed flag and leave; samples still out come back later through
  // Return.
  returned.notify_all();
  return S_OK;
}

HRESULT MappedAllocator::GetBuffer(IMediaSample** out, REFERENCE_TIME*, REFERENCE_TIME*,
                                   DWORD flags) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  std::unique_lock<std::mutex> guard(lock);
  for (;;) {
    // Checked on each pass, so a waiter woken by Decommit fails even if a sample is free.
    if (!committed) return VFW_E_NOT_COMMITTED;
    if (!free.empty()) break;
    if (all.size() < size_t(properties.cBuffers)) {
      auto* sample = new (std::nothrow) MappedSample(this);
      if (sample == nullptr) return E_OUTOFMEMORY;
      all.push_back(sample);  // within the room Commit made
      free.push_back(sample);
      break;
    }
    if ((flags & AM_GBF_NOWAIT) != 0) return VFW_E_TIMEOUT;
    returned.wait(guard);
  }
  MappedSample* sample = free.back();
  free.pop_back();
  guard.unlock();
  AddRef();  // the sample out keeps its pool alive
  sample->AddRef();
  *out = sample;
  return S_OK;
}

HRESULT MappedAllocator::ReleaseBuffer(IMediaSample* sample) {
  // Nothing is returned here: a sample goes back by its last Release alone.
  return sample != nullptr ? S_OK : E_POINTER;
}

void MappedAllocator::Return(MappedSample* sample) {
  // Reset runs before the sample is listed, while no other thread can be handed it.
  sample->Reset();
  {
    std::lock_guard<std::mutex> guard(lock);
    free.push_back(sample);
  }
  returned.notify_one();
  // This may be the last reference and destroy the allocator, so no member may be touched after
  // it.
  Release();
}

}  // namespace tenvora::tools
