#include "framework/source_filter.h"

#include <new>
#include <system_error>

#include "framework/auto_lock.h"
#include "framework/wide_string.h"
#include "kit/result.h"

namespace tenvora {

// SourceOutputPin ---------------------------------------------------------------------------

SourceOutputPin::SourceOutputPin(FilterBase* filter, CRITICAL_SECTION* lock, const WCHAR* name,
                                 const WCHAR* id)
    : OutputPinBase(filter, lock, name), id(id) {}

// The filter stops the thread before its pin goes; this is the last resort.
SourceOutputPin::~SourceOutputPin() {
  if (thread.joinable()) thread.join();
  if (task) ThreadPool::Wait(task);
}

HRESULT SourceOutputPin::StartStreaming() {
  std::lock_guard<std::mutex> guard(threadLock);
  // Running, or ended by itself and not yet joined.
  if (thread.joinable() || task) return S_OK;
  stopRequested = false;
  if (pool != nullptr) {
    task = pool->Start([this] { Stream(); });
    return task ? S_OK : E_OUTOFMEMORY;
  }
  // This file is built with exceptions so that a thread or memory the system refuses is an
  // answer, not an exception thrown into the caller's frames.
  try {
    thread = std::thread([this] { Stream(); });
  } catch (const std::system_error&) {
    return E_OUTOFMEMORY;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

void SourceOutputPin::StopStreaming() {
  std::lock_guard<std::mutex> guard(threadLock);
  if (!thread.joinable() && !task) return;
  stopRequested = true;
  OnStopRequested();
  // A thread waiting for a free buffer wakes with the allocator decommitted.
  if (IMemAllocator* buffers = Allocator()) buffers->Decommit();
  if (thread.joinable()) thread.join();
  if (task) ThreadPool::Wait(task);
  task.reset();
}

HRESULT SourceOutputPin::FlushAndRestart() {
  SendBeginFlush();
  StopStreaming();
  SendEndFlush();
  if (filter->State() == State_Stopped) return S_OK;
  if (IMemAllocator* buffers = Allocator()) RETURN_IF_FAILED(buffers->Commit());
  return StartStreaming();
}

void SourceOutputPin::Stream() {
  HRESULT hr = OnThreadStart();
  bool stopped = false;  // ended by a stop, not by the stream's end or a failure
  while (hr == S_OK) {
    if (stopRequested) {
      stopped = true;
      break;
    }
    ComPtr<IMediaSample> sample;
    hr = GetOutputBuffer(sample.put(), nullptr, nullptr, 0);
    if (FAILED(hr)) break;  // decommitted by a stop, or the allocator failed
    hr = FillBuffer(sample.get());
    if (stopRequested) {
      stopped = true;
      break;
    }
    if (FAILED(hr)) break;
    if (hr == S_FALSE) {
      SendEndOfStream();
      hr = S_OK;
      break;
    }
    // S_FALSE from downstream: it takes no more now (flushing); the stream ends quietly.
    hr = DeliverSample(sample.get());
  }
  // Downstream stopped before this filter (the graph stops from the renderer up, and with it
  // the allocator they share) is a stop, not a failure. A wait for a buffer that a Decommit
  // cuts short answers VFW_E_NOT_COMMITTED, or VFW_E_TIMEOUT from the platform's allocator.
  const bool downstreamStopped =
      hr == VFW_E_WRONG_STATE || hr == VFW_E_NOT_COMMITTED || hr == VFW_E_TIMEOUT;
  if (FAILED(hr) && (stopRequested || downstreamStopped)) {
    stopped = true;
  } else if (FAILED(hr)) {
    filter->SendEvent(EC_ERRORABORT, hr, 0);
  }
  OnThreadEnd(stopped);
}

HRESULT SourceOutputPin::QueryId(LPWSTR* out) { return WideDuplicate(id, out); }

HRESULT SourceOutputPin::Notify(IBaseFilter*, Quality) { return S_OK; }

// SourceFilterBase --------------------------------------------------------------------------

SourceFilterBase::SourceFilterBase(IUnknown* outer, REFCLSID clsid)
    : FilterBase(outer, &section, clsid) {
  InitializeCriticalSection(&section);
}

SourceFilterBase::~SourceFilterBase() {
  if (pin != nullptr) pin->StopStreaming();
  delete pin;
  DeleteCriticalSection(&section);
}

PinBase* SourceFilterBase::PinAt(LONG index) { return index == 0 ? pin : nullptr; }

HRESULT SourceFilterBase::Pause() {
  const HRESULT hr = FilterBase::Pause();
  if (FAILED(hr) || pin == nullptr || !pin->IsConnected()) return hr;
  return pin->StartStreaming();
}

HRESULT SourceFilterBase::Stop() {
  if (pin != nullptr) pin->StopStreaming();
  AutoLock guard(&section);
  if (state != State_Stopped && pin != nullptr && pin->IsConnected()) pin->OnInactive();
  state = State_Stopped;
  return S_OK;
}

HRESULT SourceFilterBase::FindPin(LPCWSTR id, IPin** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (id == nullptr) return E_POINTER;
  if (pin == nullptr || WideCompare(id, pin->Id()) != 0) return VFW_E_NOT_FOUND;
  *out = pin->PinFace();
  (*out)->AddRef();
  return S_OK;
}

}  // namespace tenvora
