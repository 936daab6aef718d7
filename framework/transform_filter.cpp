/*
 * Joins two pins through a filter that both consult: each pin puts connection, type and stream
 * calls to the filter's hooks and leaves the rest to its pin base class. Connection goes input
 * first, since the output pin refuses a peer or a type, and offers no types, until the input pin
 * is connected. Once streaming, Receive and EndOfStream run under the streaming lock, while
 * flushes take the filter lock. Stop takes both, filter lock first, so that the stop hook never
 * overlaps a receipt. OnStartStreaming and OnStopStreaming are called just when both pins are
 * connected.
 */
#include "framework/transform_filter.h"

#include "framework/auto_lock.h"
#include "framework/wide_string.h"
#include "kit/result.h"

namespace tenvora {

// TransformFilterBase ---------------------------------------------------------------------

TransformFilterBase::TransformFilterBase(IUnknown* outer, REFCLSID clsid)
    : FilterBase(outer, &filterLock, clsid) {
  // FilterBase has already been given this lock's address and constructed by now, so its
  // constructor may keep the pointer but not enter the lock.
  InitializeCriticalSection(&filterLock);
  InitializeCriticalSection(&streamingLock);
}

// The pins go before the locks because both were built with a pointer to filterLock and may still
// use it while being destroyed.
TransformFilterBase::~TransformFilterBase() {
  delete inputPin;
  delete outputPin;
  DeleteCriticalSection(&streamingLock);
  DeleteCriticalSection(&filterLock);
}

bool TransformFilterBase::BothPinsConnected() const {
  return inputPin != nullptr && inputPin->IsConnected() && outputPin != nullptr &&
         outputPin->IsConnected();
}

HRESULT TransformFilterBase::HandleEndOfStream() {
  return outputPin != nullptr ? outputPin->SendEndOfStream() : S_OK;
}
HRESULT TransformFilterBase::HandleBeginFlush() {
  return outputPin != nullptr ? outputPin->SendBeginFlush() : S_OK;
}
HRESULT TransformFilterBase::HandleEndFlush() {
  return outputPin != nullptr ? outputPin->SendEndFlush() : S_OK;
}
HRESULT TransformFilterBase::HandleNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                              double rate) {
  return outputPin != nullptr ? outputPin->SendNewSegment(start, stop, rate) : S_OK;
}

// Stopping a stopped filter does nothing. When OnStopStreaming fails, the state and
// endOfStreamSent stay as they were, so a later Stop goes through the same steps again.
HRESULT TransformFilterBase::Stop() {
  AutoLock guard(&filterLock);
  if (state == State_Stopped) return S_OK;
  // Pause skipped OnStartStreaming for a filter in this condition, so there is no streaming to
  // undo and just the state changes.
  if (!BothPinsConnected()) {
    state = State_Stopped;
    endOfStreamSent = false;
    return S_OK;
  }
  // Done before the streaming lock is taken, so the input pin goes inactive without first waiting
  // for a receipt. The output pin waits its turn, because ReceiveSample may still be using it.
  inputPin->OnInactive();
  // A receipt in progress on the streaming thread finishes before streaming stops.
  AutoLock streaming(&streamingLock);
  outputPin->OnInactive();
  const HRESULT hr = OnStopStreaming();
  if (SUCCEEDED(hr)) {
    state = State_Stopped;
    endOfStreamSent = false;
  }
  return hr;
}

// Has four cases: already paused, no input connection, no output connection, and both connected.
// In the two unconnected cases the state is set directly, without FilterBase::Pause or the start
// hook.
HRESULT TransformFilterBase::Pause() {
  AutoLock guard(&filterLock);
  HRESULT hr = S_OK;
  if (state != State_Paused) {
    if (inputPin == nullptr || !inputPin->IsConnected()) {
      // Without upstream nothing will arrive: tell downstream once, at the first pause.
      if (outputPin != nullptr && !endOfStreamSent) {
        outputPin->SendEndOfStream();
        // Stays set until Stop clears it: paused, running, paused again sends one end of stream,
        // while paused, stopped, paused sends two.
        endOfStreamSent = true;
      }
      state = State_Paused;
    } else if (outputPin == nullptr || !outputPin->IsConnected()) {
      state = State_Paused;
    } else if (state == State_Running) {
      // Streaming began when the filter left the stopped state, so the start hook is not called a
      // second time.
      hr = FilterBase::Pause();
    } else {
      {
        // The lock covers the hook alone and is released before FilterBase::Pause. A hook that
        // fails leaves the filter stopped.
        AutoLock streaming(&streamingLock);
        hr = OnStartStreaming();
      }
      if (SUCCEEDED(hr)) hr = FilterBase::Pause();
    }
  }
  // Cleared on each call, even when the filter was already paused or the start failed.
  sampleSkipped = false;
  qualityChanged = false;
  return hr;
}

HRESULT TransformFilterBase::FindPin(LPCWSTR id, IPin** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // Goes through PinAt rather than the members, since that is where the concrete filter creates
  // its pins; null there is therefore reported as lack of memory. A null id is answered as not
  // found.
  PinBase* pin = nullptr;
  if (id != nullptr && WideCompare(id, u"In") == 0) {
    pin = PinAt(0);
  } else if (id != nullptr && WideCompare(id, u"Out") == 0) {
    pin = PinAt(1);
  } else {
    return VFW_E_NOT_FOUND;
  }
  if (pin == nullptr) return E_OUTOFMEMORY;
  *out = pin->PinFace();
  (*out)->AddRef();
  return S_OK;
}

// TransformInputPin -----------------------------------------------------------------------

TransformInputPin::TransformInputPin(TransformFilterBase* filter, const WCHAR* name)
    : InputPinBase(filter, filter->Lock(), name), transformFilter(filter) {}

// Anything but S_OK refuses the type, S_FALSE included. With the output pin already connected, as
// when the input is reconnected, the new type must also fit the output's current type.
HRESULT TransformInputPin::ValidateMediaType(const AM_MEDIA_TYPE* type) {
  const HRESULT hr = transformFilter->ValidateInputType(type);
  if (hr != S_OK) return hr;
  TransformOutputPin* output = transformFilter->OutputPin();
  if (output != nullptr && output->IsConnected()) {
    return transformFilter->ValidateTransform(type, &output->ConnectionType());
  }
  return S_OK;
}

HRESULT TransformInputPin::ApplyMediaType(const AM_MEDIA_TYPE* type) {
  RETURN_IF_FAILED(PinBase::ApplyMediaType(type));
  return transformFilter->OnSetMediaType(PINDIR_INPUT, type);
}

HRESULT TransformInputPin::CheckPeer(IPin* candidate) {
  RETURN_IF_FAILED(transformFilter->OnCheckConnect(PINDIR_INPUT, candidate));
  return PinBase::CheckPeer(candidate);
}

HRESULT TransformInputPin::ReleasePeer() {
  // The hook runs ahead of the base class, while the connection has not yet been taken down.
  transformFilter->OnBreakConnect(PINDIR_INPUT);
  return InputPinBase::ReleasePeer();
}

HRESULT TransformInputPin::FinishConnect(IPin* candidate) {
  // A failing hook ends the connection attempt before the base class does its part.
  RETURN_IF_FAILED(transformFilter->OnCompleteConnect(PINDIR_INPUT, candidate));
  return PinBase::FinishConnect(candidate);
}

HRESULT TransformInputPin::CheckCanStream() {
  // An upstream pin that was not told of a disconnection from this side may still deliver:
  // without a connection this pin has no allocator, and such a sample must go no further.
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  TransformOutputPin* output = transformFilter->OutputPin();
  if (output == nullptr || !output->IsConnected()) return VFW_E_NOT_CONNECTED;
  return InputPinBase::CheckCanStream();
}

HRESULT TransformInputPin::QueryId(LPWSTR* id) { return WideDuplicate(u"In", id); }

HRESULT TransformInputPin::EndOfStream() {
  AutoLock streaming(transformFilter->StreamingLock());
  const HRESULT hr = CheckCanStream();
  // Passes S_FALSE back as well as failures, and in either case nothing goes downstream.
  if (hr != S_OK) return hr;
  return transformFilter->HandleEndOfStream();
}

// Does not take the streaming lock: a receipt may hold it while blocked downstream, and the flush
// is what frees it. This pin's part comes first, so that new samples are turned away before
// downstream starts to discard.
HRESULT TransformInputPin::BeginFlush() {
  AutoLock guard(lock);
  TransformOutputPin* output = transformFilter->OutputPin();
  if (!IsConnected() || output == nullptr || !output->IsConnected()) return VFW_E_NOT_CONNECTED;
  RETURN_IF_FAILED(BeginFlushPart());
  return transformFilter->HandleBeginFlush();
}

// Runs in the reverse order of BeginFlush: downstream leaves the flush first, so this pin accepts
// no sample that downstream would still refuse.
HRESULT TransformInputPin::EndFlush() {
  AutoLock guard(lock);
  TransformOutputPin* output = transformFilter->OutputPin();
  if (!IsConnected() || output == nullptr || !output->IsConnected()) return VFW_E_NOT_CONNECTED;
  RETURN_IF_FAILED(transformFilter->HandleEndFlush());
  return EndFlushPart();
}

// Takes neither lock and forwards the segment whatever the base class answers.
HRESULT TransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  PinBase::NewSegment(start, stop, rate);
  return transformFilter->HandleNewSegment(start, stop, rate);
}

HRESULT TransformInputPin::Receive(IMediaSample* sample) {
  AutoLock streaming(transformFilter->StreamingLock());
  HRESULT hr = CheckReceipt(sample);
  if (hr == S_OK) {
    // The receipt checks accepted the type, and keep it for the rest of the receipt.
    if ((sampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && sampleProps.pMediaType != nullptr) {
      transformFilter->OnReceivedMediaType(sampleProps.pMediaType);
    }
    hr = transformFilter->ReceiveSample(sample);
  }
  // Reached after a refused sample too, so each CheckReceipt is paired with an EndReceipt.
  EndReceipt();
  return hr;
}

// TransformOutputPin ----------------------------------------------------------------------

TransformOutputPin::TransformOutputPin(TransformFilterBase* filter, const WCHAR* name)
    : OutputPinBase(filter, filter->Lock(), name), transformFilter(filter) {}

TransformOutputPin::~TransformOutputPin() {
  // Gives up the count the pin has held since the pass-through was created.
  if (IUnknown* passThru = seekingPassThru.exchange(nullptr)) passThru->Release();
}

// Only the two seeking interfaces are handled here. The pass-through is created with the pin's
// outer unknown, so it acts as part of the pin's own COM object.
HRESULT TransformOutputPin::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (iid != IID_IMediaPosition && iid != IID_IMediaSeeking) {
    return OutputPinBase::NonDelegatingQueryInterface(iid, out);
  }
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  IUnknown* passThru = seekingPassThru.load();
  if (passThru == nullptr) {
    TransformInputPin* input = transformFilter->InputPin();
    IUnknown* created = nullptr;
    RETURN_IF_FAILED(CreateSeekingPassThru(
        outerUnknown, FALSE, input != nullptr ? input->PinFace() : nullptr, &created));
    // Two first requests at once: the one that comes second keeps the first one's object.
    if (seekingPassThru.compare_exchange_strong(passThru, created)) {
      passThru = created;
    } else {
      // The failed exchange has loaded the stored pointer into passThru, so the query below
      // reaches that object and this spare one can go.
      created->Release();
    }
  }
  return passThru->QueryInterface(iid, out);
}

HRESULT TransformOutputPin::ValidateMediaType(const AM_MEDIA_TYPE* type) {
  TransformInputPin* input = transformFilter->InputPin();
  if (input == nullptr || !input->IsConnected()) return E_INVALIDARG;
  return transformFilter->ValidateTransform(&input->ConnectionType(), type);
}

HRESULT TransformOutputPin::ApplyMediaType(const AM_MEDIA_TYPE* type) {
  RETURN_IF_FAILED(PinBase::ApplyMediaType(type));
  return transformFilter->OnSetMediaType(PINDIR_OUTPUT, type);
}

HRESULT TransformOutputPin::CheckPeer(IPin* candidate) {
  TransformInputPin* input = transformFilter->InputPin();
  // An output type can be judged only against an input type, so the input pin has to be connected
  // first.
  if (input == nullptr || !input->IsConnected()) return E_UNEXPECTED;
  RETURN_IF_FAILED(transformFilter->OnCheckConnect(PINDIR_OUTPUT, candidate));
  return OutputPinBase::CheckPeer(candidate);
}

HRESULT TransformOutputPin::ReleasePeer() {
  transformFilter->OnBreakConnect(PINDIR_OUTPUT);
  return OutputPinBase::ReleasePeer();
}

HRESULT TransformOutputPin::FinishConnect(IPin* candidate) {
  RETURN_IF_FAILED(transformFilter->OnCompleteConnect(PINDIR_OUTPUT, candidate));
  return OutputPinBase::FinishConnect(candidate);
}

HRESULT TransformOutputPin::MediaTypeAt(LONG index, MediaType* type) {
  TransformInputPin* input = transformFilter->InputPin();
  // A success code that ends the enumeration: without an input type there is nothing to derive a
  // proposal from.
  if (input == nullptr || !input->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  return transformFilter->ProposeOutputType(index, type);
}

HRESULT TransformOutputPin::SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  return transformFilter->SizeBuffers(allocator, request);
}

HRESULT TransformOutputPin::QueryId(LPWSTR* id) { return WideDuplicate(u"Out", id); }

HRESULT TransformOutputPin::Notify(IBaseFilter*, Quality quality) {
  const HRESULT hr = transformFilter->OnQualityMessage(quality);
  // S_FALSE, the hook's default answer, means the filter did not deal with the message. Any other
  // answer, success or failure, stops it here and goes back to the sender.
  if (hr != S_FALSE) return hr;
  TransformInputPin* input = transformFilter->InputPin();
  return input != nullptr ? input->PassQualityUpstream(quality) : VFW_E_NOT_FOUND;
}

}  // namespace tenvora
