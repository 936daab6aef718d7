/*
 * Keeps the state, clock, start time and graph membership a filter needs, and takes its connected
 * pins from stopped through paused to running. A Run on a stopped filter first goes through the
 * filter's own Pause, whose base part activates the connected pins, and then starts those pins.
 * Joining a graph stores uncounted graph and sink pointers, which sending events and reconnecting
 * pins depend on; joining with null clears them. The free functions at the end create the
 * platform's allocator and seeking pass-through.
 */
#include "framework/filter_base.h"

#include <cstring>
#include <new>

#include "framework/auto_lock.h"
#include "framework/enumerators.h"
#include "framework/filter_registration.h"
#include "framework/pin_base.h"
#include "framework/wide_string.h"
#include "kit/com_ptr.h"
#include "kit/result.h"

namespace tenvora {

FilterBase::FilterBase(IUnknown* outer, CRITICAL_SECTION* lock, REFCLSID clsid)
    : ComObject(outer), clsid(clsid), lock(lock) {}

FilterBase::~FilterBase() { delete[] filterName; }

HRESULT FilterBase::NonDelegatingQueryInterface(REFIID iid, void** out) {
  // IBaseFilter derives from IMediaFilter, which derives from IPersist, so one pointer serves all
  // three ids.
  if (iid == IID_IBaseFilter || iid == IID_IMediaFilter || iid == IID_IPersist) {
    return ReturnInterface(FilterFace(), out);
  }
  if (iid == IID_IAMovieSetup) return ReturnInterface(static_cast<IAMovieSetup*>(this), out);
  return ComObject::NonDelegatingQueryInterface(iid, out);
}

HRESULT FilterBase::GetStreamTime(REFERENCE_TIME* time) {
  if (!clock) return VFW_E_NO_CLOCK;
  // The result is relative to the last Run: a clock reading of 1500 with a start time of 1000
  // gives 500.
  RETURN_IF_FAILED(clock->GetTime(time));
  *time -= startTime;
  return S_OK;
}

HRESULT FilterBase::GetClassID(CLSID* out) {
  if (out == nullptr) return E_POINTER;
  *out = clsid;
  return S_OK;
}

HRESULT FilterBase::Pause() {
  AutoLock guard(lock);
  // Pausing a running filter skips this block, since its pins were activated on the way out of the
  // stopped state.
  if (state == State_Stopped) {
    const LONG count = PinCount();
    for (LONG i = 0; i < count; ++i) {
      PinBase* pin = PinAt(i);
      if (pin == nullptr || !pin->IsConnected()) continue;
      RETURN_IF_FAILED(pin->OnActive());
    }
  }
  state = State_Paused;
  return S_OK;
}

HRESULT FilterBase::Run(REFERENCE_TIME start) {
  AutoLock guard(lock);
  startTime = start;
  if (state == State_Stopped) {
    // Called through the interface so that the derived filter's Pause runs, not just the base
    // part. The base part takes the lock again, which a critical section allows on the same
    // thread, and leaves the state paused, so the next block starts the pins.
    RETURN_IF_FAILED(FilterFace()->Pause());
  }
  // A Run while already running only replaces the start time.
  if (state != State_Running) {
    const LONG count = PinCount();
    for (LONG i = 0; i < count; ++i) {
      PinBase* pin = PinAt(i);
      if (pin == nullptr || !pin->IsConnected()) continue;
      RETURN_IF_FAILED(pin->OnRun(start));
    }
  }
  state = State_Running;
  return S_OK;
}

HRESULT FilterBase::GetState(DWORD, FILTER_STATE* out) {
  if (out == nullptr) return E_POINTER;
  *out = state;
  return S_OK;
}

HRESULT FilterBase::SetSyncSource(IReferenceClock* newClock) {
  AutoLock guard(lock);
  clock = ComPtr<IReferenceClock>(newClock);
  return S_OK;
}

// The temporary copy adds a reference and detach hands it to the caller. Without a clock the
// caller gets null and still S_OK.
HRESULT FilterBase::GetSyncSource(IReferenceClock** out) {
  if (out == nullptr) return E_POINTER;
  AutoLock guard(lock);
  *out = ComPtr<IReferenceClock>(clock).detach();
  return S_OK;
}

HRESULT FilterBase::EnumPins(IEnumPins** out) {
  if (out == nullptr) return E_POINTER;
  *out = new (std::nothrow) PinEnumerator(this, nullptr);
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT FilterBase::QueryFilterInfo(FILTER_INFO* info) {
  if (info == nullptr) return E_POINTER;
  WideCopyBounded(info->achName, filterName != nullptr ? filterName : u"", 128);
  info->pGraph = graph;
  // The caller receives a counted pointer and must release it, even though the filter's own
  // pointer is uncounted.
  if (graph != nullptr) graph->AddRef();
  return S_OK;
}

HRESULT FilterBase::JoinFilterGraph(IFilterGraph* newGraph, LPCWSTR name) {
  AutoLock guard(lock);
  graph = newGraph;
  IMediaEventSink* sink = nullptr;
  if (graph != nullptr &&
      SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)))) {
    // The graph outlives its filters; holding its sink would make a cycle.
    sink->Release();
  } else {
    sink = nullptr;
  }
  eventSink = sink;
  delete[] filterName;
  filterName = nullptr;
  if (name != nullptr) {
    // Room for the terminator too: "sink" makes 5 units, so 10 bytes are copied. If the allocation
    // fails, joining still succeeds and QueryFilterInfo reports an empty name.
    const size_t units = WideLength(name) + 1;
    filterName = new (std::nothrow) WCHAR[units];
    if (filterName != nullptr) std::memcpy(filterName, name, 2 * units);
  }
  return S_OK;
}

HRESULT FilterBase::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

HRESULT FilterBase::Register() {
  const FilterSetupRecord* setup = SetupData();
  if (setup == nullptr) return S_FALSE;
  RegisterSetupData(setup, TRUE);
  return S_OK;
}

HRESULT FilterBase::Unregister() { return RegisterSetupData(SetupData(), FALSE); }

HRESULT FilterBase::SendEvent(LONG code, LONG_PTR first, LONG_PTR second) {
  // One load, so that the null test and the call use the same pointer even if JoinFilterGraph
  // stores another in between.
  IMediaEventSink* sink = eventSink;
  if (sink == nullptr) return E_NOTIMPL;
  if (code == EC_COMPLETE) second = reinterpret_cast<LONG_PTR>(FilterFace());
  return sink->Notify(code, first, second);
}

HRESULT FilterBase::ReconnectPinVia(IPin* pin, const AM_MEDIA_TYPE* type) {
  if (graph == nullptr) return E_NOINTERFACE;
  ComPtr<IFilterGraph2> graph2;
  if (SUCCEEDED(graph->QueryInterface(IID_IFilterGraph2, graph2.put_void()))) {
    return graph2->ReconnectEx(pin, type);
  }
  // The plain interface has no parameter for a type, so `type` is dropped here.
  return graph->Reconnect(pin);
}

HRESULT CreateDefaultAllocator(IMemAllocator** allocator) {
  return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                          reinterpret_cast<void**>(allocator));
}

HRESULT CreateSeekingPassThru(IUnknown* outer, BOOL renderer, IPin* pin, IUnknown** out) {
  *out = nullptr;
  ComPtr<IUnknown> inner;
  // COM lets an aggregated object be created only through IUnknown, hence the separate query for
  // ISeekingPassThru.
  RETURN_IF_FAILED(CoCreateInstance(CLSID_SeekingPassThru, outer, CLSCTX_INPROC_SERVER,
                                    IID_IUnknown, inner.put_void()));
  ComPtr<ISeekingPassThru> passThru;
  RETURN_IF_FAILED(inner->QueryInterface(IID_ISeekingPassThru, passThru.put_void()));
  const HRESULT hr = passThru->Init(renderer, pin);
  // The pass-through's interfaces count on `outer`; drop that reference before `inner`.
  passThru.reset();
  RETURN_IF_FAILED(hr);
  *out = inner.detach();
  return S_OK;
}

}  // namespace tenvora
