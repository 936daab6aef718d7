// FilterBase: what every filter of the framework is. A ComObject answering IBaseFilter (and
// so IMediaFilter and IPersist) and IAMovieSetup, keeping the filter's state, clock, start
// time, class id, graph membership and name. It owns no pins: a derived filter supplies them
// through PinCount and PinAt, and supplies Stop, FindPin and the complete Pause (which ends by
// calling FilterBase::Pause).
//
// Locking: `lock` is the filter lock, owned by the derived filter and shared with its pins.
// SetSyncSource, GetSyncSource, Pause, Run and JoinFilterGraph take it; the pins' OnActive and
// OnRun are called with it held. GetClassID, GetState, QueryFilterInfo, EnumPins,
// QueryVendorInfo, GetStreamTime, PinVersion, SendEvent and ReconnectPinVia take no lock.
// The graph and its event sink are not counted: the graph holds the filter, not the reverse.
#pragma once

#include <atomic>

#include "com/com_object.h"
#include "framework/filter_registration.h"
#include "kit/com_ptr.h"
#include "platform/media.h"
#include "platform/win32.h"

namespace tenvora {

class PinBase;

class FilterBase : public ComObject,
                   public ForwardingFace<IBaseFilter, FilterBase>,
                   public ForwardingFace<IAMovieSetup, FilterBase> {
 public:
  FilterBase(IUnknown* outer, CRITICAL_SECTION* lock, REFCLSID clsid);
  ~FilterBase() override;

  // Adds IBaseFilter, IMediaFilter and IPersist (the filter face) and IAMovieSetup.
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // Hooks.
  // The clock's time minus the start time; VFW_E_NO_CLOCK without a clock.
  virtual HRESULT GetStreamTime(REFERENCE_TIME* time);
  virtual LONG PinVersion() { return pinVersion; }
  virtual LONG PinCount() = 0;
  // The pin at `index`, without a reference added; null where there is none.
  virtual PinBase* PinAt(LONG index) = 0;
  // The filter's registration data, or null.
  virtual const FilterSetupRecord* SetupData() { return nullptr; }

  // IPersist.
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;
  // IMediaFilter. Stop is the derived filter's.
  // The base part of every Pause: activates the connected pins when leaving the stopped
  // state (the first failure is answered, state unchanged), then State_Paused.
  HRESULT STDMETHODCALLTYPE Pause() override;
  // Remembers the start time, pauses through the filter face when stopped, starts the
  // connected pins when not yet running.
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
  HRESULT STDMETHODCALLTYPE GetState(DWORD timeoutMs, FILTER_STATE* state) override;
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override;
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override;
  // IBaseFilter. FindPin is the derived filter's.
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) override;
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* vendorInfo) override;
  // IAMovieSetup: registers the filter's SetupData with the filter mapper.
  HRESULT STDMETHODCALLTYPE Register() override;
  HRESULT STDMETHODCALLTYPE Unregister() override;

  // Hands an event to the graph's event sink; E_NOTIMPL outside a graph. EC_COMPLETE gets
  // this filter's IBaseFilter as its second parameter. Any thread, no lock.
  HRESULT SendEvent(LONG code, LONG_PTR first, LONG_PTR second);
  // Asks the graph to reconnect `pin`, with `type` when the graph answers IFilterGraph2.
  // E_NOINTERFACE outside a graph.
  HRESULT ReconnectPinVia(IPin* pin, const AM_MEDIA_TYPE* type);

  IBaseFilter* FilterFace() { return this; }
  FILTER_STATE State() const { return state; }
  CRITICAL_SECTION* Lock() const { return lock; }
  IFilterGraph* Graph() const { return graph; }

 protected:
  // Read without a lock on the streaming thread (the receipt checks), so one atomic word.
  std::atomic<FILTER_STATE> state{State_Stopped};
  ComPtr<IReferenceClock> clock;
  REFERENCE_TIME startTime = 0;
  const CLSID clsid;
  CRITICAL_SECTION* const lock;
  WCHAR* filterName = nullptr;    // owned copy, or null
  IFilterGraph* graph = nullptr;  // not counted
  // Not counted; SendEvent reads it on any thread while JoinFilterGraph may write it.
  std::atomic<IMediaEventSink*> eventSink{nullptr};
  LONG pinVersion = 1;
};

// The platform's standard memory allocator.
HRESULT CreateDefaultAllocator(IMemAllocator** allocator);
// The platform's seeking pass-through, aggregated into `outer` and told `pin`; the inner
// IUnknown through `out`, null after any failure.
HRESULT CreateSeekingPassThru(IUnknown* outer, BOOL renderer, IPin* pin, IUnknown** out);

}  // namespace tenvora
