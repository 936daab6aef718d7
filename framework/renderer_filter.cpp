/*
 * Turns stream calls on the input pin into renderer hooks and one completion event. Receive leads
 * to RenderSample, and EndOfStream to OnEndOfStream and then StreamEnded, which posts EC_COMPLETE
 * or sets completionHeld for Run to post. That flag is read and written under the filter lock,
 * while the event is sent after the guard's scope has closed.
 */
#include "framework/renderer_filter.h"

#include "framework/auto_lock.h"
#include "framework/wide_string.h"
#include "kit/result.h"

namespace tenvora {

RendererInputPin::RendererInputPin(RendererFilterBase* renderer, const WCHAR* name, const WCHAR* id)
    : InputPinBase(renderer, renderer->Lock(), name), renderer(renderer), id(id) {}

HRESULT RendererInputPin::ValidateMediaType(const AM_MEDIA_TYPE* type) {
  return renderer->ValidateInputType(type);
}

HRESULT RendererInputPin::Receive(IMediaSample* sample) {
  HRESULT hr = CheckReceipt(sample);
  if (hr == S_OK) hr = renderer->RenderSample(sample);
  // This runs whatever the checks or RenderSample answered, and `hr` keeps their answer.
  EndReceipt();
  return hr;
}

HRESULT RendererInputPin::EndOfStream() {
  const HRESULT hr = CheckCanStream();
  if (hr != S_OK) return hr;
  renderer->OnEndOfStream();
  return renderer->StreamEnded(true);
}

HRESULT RendererInputPin::BeginFlush() {
  // The held completion is dropped first, so a Run during the flush cannot post the end of a
  // stream being discarded.
  renderer->StreamEnded(false);
  renderer->OnFlush(true);
  return BeginFlushPart();
}

HRESULT RendererInputPin::EndFlush() {
  renderer->OnFlush(false);
  return EndFlushPart();
}

HRESULT RendererInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  const HRESULT hr = PinBase::NewSegment(start, stop, rate);
  renderer->OnNewSegment(start, stop, rate);
  return hr;
}

HRESULT RendererInputPin::QueryId(LPWSTR* out) { return WideDuplicate(id, out); }

RendererFilterBase::RendererFilterBase(IUnknown* outer, REFCLSID clsid, const WCHAR* pinName,
                                       const WCHAR* pinId)
    : FilterBase(outer, &section, clsid), pin(this, pinName, pinId) {}

RendererFilterBase::~RendererFilterBase() = default;

HRESULT RendererFilterBase::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (iid == IID_IAMFilterMiscFlags) {
    return ReturnInterface(static_cast<IAMFilterMiscFlags*>(this), out);
  }
  return FilterBase::NonDelegatingQueryInterface(iid, out);
}

HRESULT RendererFilterBase::StreamEnded(bool ended) {
  {
    AutoLock guard(&section);
    // An end while paused gives true and returns without posting; while running it gives false and
    // goes on to post. A flush gives false and returns.
    completionHeld = ended && state != State_Running;
    if (!ended || completionHeld) return S_OK;
  }
  return SendEvent(EC_COMPLETE, S_OK, 0);
}

HRESULT RendererFilterBase::Pause() {
  AutoLock guard(&section);
  // Only leaving the stopped state forgets it; a repeated Pause while paused keeps the completion
  // for Run.
  if (state == State_Stopped) completionHeld = false;
  return FilterBase::Pause();
}

HRESULT RendererFilterBase::Run(REFERENCE_TIME start) {
  bool post = false;
  {
    AutoLock guard(&section);
    RETURN_IF_FAILED(FilterBase::Run(start));
    // Taking and clearing the flag in one locked step lets a single Run post it. A failed
    // FilterBase::Run returns earlier and leaves it held.
    post = completionHeld;
    completionHeld = false;
  }
  return post ? SendEvent(EC_COMPLETE, S_OK, 0) : S_OK;
}

HRESULT RendererFilterBase::Stop() {
  AutoLock guard(&section);
  if (state != State_Stopped && pin.IsConnected()) pin.OnInactive();
  state = State_Stopped;
  completionHeld = false;
  return S_OK;
}

HRESULT RendererFilterBase::FindPin(LPCWSTR id, IPin** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (id == nullptr) return E_POINTER;
  if (WideCompare(id, pin.Id()) != 0) return VFW_E_NOT_FOUND;
  *out = pin.PinFace();
  (*out)->AddRef();
  return S_OK;
}

}  // namespace tenvora
