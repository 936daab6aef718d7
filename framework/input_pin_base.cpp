/*
 * Implements the receiving half of a pin connection: it agrees an allocator with the upstream pin
 * and decides for each arriving sample whether it may be processed. A receipt reads the sample's
 * properties into one shared record, which stays valid until the receipt is ended or the next one
 * starts. Two flags gate that path: flushing turns samples away quietly, while the stream fault
 * set by a refused type change fails them. Ending a flush or stopping the filter clears the fault.
 */
#include "framework/input_pin_base.h"

#include "framework/auto_lock.h"
#include "kit/com_ptr.h"
#include "kit/result.h"

namespace tenvora {

InputPinBase::InputPinBase(FilterBase* filter, CRITICAL_SECTION* lock, const WCHAR* name)
    : PinBase(filter, lock, name, PINDIR_INPUT) {}

InputPinBase::~InputPinBase() { EndReceipt(); }

HRESULT InputPinBase::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (iid == IID_IMemInputPin) return ReturnInterface(static_cast<IMemInputPin*>(this), out);
  return PinBase::NonDelegatingQueryInterface(iid, out);
}

// The fault is cleared before the allocator test, so a pin that never got an allocator still
// starts its next run without it. Decommit also releases a thread waiting in the allocator for a
// free buffer.
HRESULT InputPinBase::OnInactive() {
  streamFault = false;
  if (!allocator) return VFW_E_NO_ALLOCATOR;
  flushing = false;
  return allocator->Decommit();
}

HRESULT InputPinBase::ReleasePeer() {
  if (allocator) {
    RETURN_IF_FAILED(allocator->Decommit());
    allocator.reset();
  }
  return S_OK;
}

// Flushing is tested first, so a sample that arrives during a flush gets S_FALSE even when the
// filter is stopped or the stream has failed.
HRESULT InputPinBase::CheckCanStream() {
  if (flushing) return S_FALSE;
  if (filter->State() == State_Stopped) return VFW_E_WRONG_STATE;
  if (streamFault) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

HRESULT InputPinBase::GetAllocator(IMemAllocator** out) {
  if (out == nullptr) return E_POINTER;
  AutoLock guard(lock);
  if (!allocator) {
    const HRESULT hr = CreateDefaultAllocator(allocator.put());
    if (FAILED(hr)) {
      allocator.reset();
      return hr;
    }
  }
  *out = ComPtr<IMemAllocator>(allocator).detach();
  return S_OK;
}

HRESULT InputPinBase::NotifyAllocator(IMemAllocator* newAllocator, BOOL isReadOnly) {
  if (newAllocator == nullptr) return E_POINTER;
  AutoLock guard(lock);
  allocator = ComPtr<IMemAllocator>(newAllocator);
  readOnly = isReadOnly != FALSE;
  return S_OK;
}

HRESULT InputPinBase::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

HRESULT InputPinBase::CheckReceipt(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  HRESULT hr = CheckCanStream();
  if (hr != S_OK) return hr;
  // Must come before sampleProps is overwritten: it frees a record left by an earlier receipt.
  EndReceipt();

  ComPtr<IMediaSample2> sample2;
  if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, sample2.put_void()))) {
    // A media type reported this way still belongs to the sample, so handedOutType stays null and
    // nothing is freed for it.
    hr = sample2->GetProperties(sizeof sampleProps, reinterpret_cast<BYTE*>(&sampleProps));
    sample2.reset();
    RETURN_IF_FAILED(hr);
  } else {
    sampleProps.cbData = sizeof sampleProps;
    sampleProps.dwTypeSpecificFlags = 0;
    sampleProps.dwStreamId = AM_STREAM_MEDIA;
    sampleProps.dwSampleFlags = 0;
    if (sample->IsDiscontinuity() == S_OK) sampleProps.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
    if (sample->IsPreroll() == S_OK) sampleProps.dwSampleFlags |= AM_SAMPLE_PREROLL;
    if (sample->IsSyncPoint() == S_OK) sampleProps.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
    if (SUCCEEDED(sample->GetTime(&sampleProps.tStart, &sampleProps.tStop))) {
      sampleProps.dwSampleFlags |= AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
    }
    sampleProps.pMediaType = nullptr;
    // GetMediaType allocates the record it returns, so the pointer is remembered in handedOutType
    // for EndReceipt to free.
    if (sample->GetMediaType(&sampleProps.pMediaType) == S_OK) {
      sampleProps.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
      handedOutType = sampleProps.pMediaType;
    } else if (sampleProps.pMediaType != nullptr) {
      // Not a new type, but a record all the same: it is ours to free.
      handedOutType = sampleProps.pMediaType;
      sampleProps.pMediaType = nullptr;
      EndReceipt();
    }
    // Cleared first so that a GetPointer that fails without writing leaves null here, not the
    // previous sample's address.
    sampleProps.pbBuffer = nullptr;
    sample->GetPointer(&sampleProps.pbBuffer);
    sampleProps.lActual = sample->GetActualDataLength();
    sampleProps.cbBuffer = sample->GetSize();
  }

  if (!(sampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED)) return S_OK;
  // A type change flagged without a type counts as a refusal, and so does any answer other than
  // S_OK, S_FALSE included.
  hr = sampleProps.pMediaType != nullptr ? ValidateMediaType(sampleProps.pMediaType) : E_POINTER;
  if (hr == S_OK) return S_OK;
  streamFault = true;
  PinFace()->EndOfStream();
  filter->SendEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
  return VFW_E_INVALIDMEDIATYPE;
}

void InputPinBase::FreeHandedOutType() {
  // Cleared only when it points at the record about to be freed, so sampleProps keeps no dangling
  // pointer and a type owned by the sample is left alone.
  if (sampleProps.pMediaType == handedOutType) sampleProps.pMediaType = nullptr;
  DeleteMediaTypeRecord(handedOutType);
  handedOutType = nullptr;
}

HRESULT InputPinBase::Receive(IMediaSample* sample) {
  const HRESULT hr = CheckReceipt(sample);
  EndReceipt();
  return hr;
}

// Stops at the first result other than S_OK and returns it, with processed counting only the
// samples before it: if the third of five gets S_FALSE, processed is 2.
HRESULT InputPinBase::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
  if (samples == nullptr || processed == nullptr) return E_POINTER;
  *processed = 0;
  IMemInputPin* self = this;
  for (LONG i = 0; i < count; ++i) {
    const HRESULT hr = self->Receive(samples[i]);
    if (hr != S_OK) return hr;
    ++*processed;
  }
  return S_OK;
}

// Answers S_OK, meaning it may block, whenever there is doubt: no output is connected, a
// downstream pin lacks IMemInputPin, or its answer is anything but S_FALSE. One such output
// settles the result for the whole filter.
HRESULT InputPinBase::ReceiveCanBlock() {
  const LONG count = filter->PinCount();
  int connectedOutputs = 0;
  for (LONG i = 0; i < count; ++i) {
    PinBase* pin = filter->PinAt(i);
    if (pin == nullptr) continue;
    PIN_DIRECTION direction;
    RETURN_IF_FAILED(pin->PinFace()->QueryDirection(&direction));
    if (direction == PINDIR_INPUT) continue;
    ComPtr<IPin> downstream;
    if (FAILED(pin->PinFace()->ConnectedTo(downstream.put()))) continue;
    ++connectedOutputs;
    ComPtr<IMemInputPin> memInput;
    const HRESULT hr = downstream->QueryInterface(IID_IMemInputPin, memInput.put_void());
    downstream.reset();
    if (FAILED(hr)) return S_OK;
    if (memInput->ReceiveCanBlock() != S_FALSE) return S_OK;
  }
  return connectedOutputs == 0 ? S_OK : S_FALSE;
}

HRESULT InputPinBase::Notify(IBaseFilter* sender, Quality) {
  return sender == nullptr ? E_POINTER : S_OK;
}

HRESULT InputPinBase::PassQualityUpstream(const Quality& quality) {
  IBaseFilter* sender = filter != nullptr ? filter->FilterFace() : nullptr;
  // A sink that is set takes precedence, and its result is final: a failure there does not fall
  // back to the upstream pin.
  if (qualitySink != nullptr) return qualitySink->Notify(sender, quality);
  IPin* upstream = peer;
  if (upstream == nullptr) return VFW_E_NOT_FOUND;
  ComPtr<IQualityControl> control;
  if (FAILED(upstream->QueryInterface(IID_IQualityControl, control.put_void()))) {
    return VFW_E_NOT_FOUND;
  }
  return control->Notify(sender, quality);
}

HRESULT InputPinBase::BeginFlushPart() {
  AutoLock guard(lock);
  flushing = true;
  return S_OK;
}

HRESULT InputPinBase::EndFlushPart() {
  AutoLock guard(lock);
  flushing = false;
  streamFault = false;
  return S_OK;
}

}  // namespace tenvora
