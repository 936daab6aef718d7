/*
 * Settles how an output pin's samples reach its peer. CheckPeer fetches peerInput, and
 * FinishConnect needs it to agree an allocator. From then on GetOutputBuffer draws on the
 * allocator, DeliverSample uses peerInput, and ReleasePeer drops both.
 */
#include "framework/output_pin_base.h"

#include "kit/result.h"

namespace tenvora {

OutputPinBase::OutputPinBase(FilterBase* filter, CRITICAL_SECTION* lock, const WCHAR* name)
    : PinBase(filter, lock, name, PINDIR_OUTPUT) {}

HRESULT OutputPinBase::OnActive() { return allocator ? allocator->Commit() : VFW_E_NO_ALLOCATOR; }

HRESULT OutputPinBase::OnInactive() {
  // The fault is cleared even when there is no allocator to decommit.
  streamFault = false;
  return allocator ? allocator->Decommit() : VFW_E_NO_ALLOCATOR;
}

HRESULT OutputPinBase::CheckPeer(IPin* candidate) {
  RETURN_IF_FAILED(PinBase::CheckPeer(candidate));
  const HRESULT hr = candidate->QueryInterface(IID_IMemInputPin, peerInput.put_void());
  if (FAILED(hr)) {
    peerInput.reset();
    return hr;
  }
  return S_OK;
}

HRESULT OutputPinBase::ReleasePeer() {
  if (allocator) {
    RETURN_IF_FAILED(allocator->Decommit());
    allocator.reset();
  }
  peerInput.reset();
  return S_OK;
}

HRESULT OutputPinBase::FinishConnect(IPin*) {
  return ChooseAllocator(peerInput.get(), allocator.put());
}

HRESULT OutputPinBase::ChooseAllocator(IMemInputPin* downstream, IMemAllocator** slot) {
  *slot = nullptr;
  ALLOCATOR_PROPERTIES requirements = {0, 0, 0, 0};
  // The answer is ignored: a peer that states no requirements leaves the zeros in place. An
  // alignment of 0 then becomes 1, while one of 16 stays 16.
  downstream->GetAllocatorRequirements(&requirements);
  if (requirements.cbAlign == 0) requirements.cbAlign = 1;

  return OfferAllocators(downstream, requirements, FALSE, slot);
}

HRESULT OutputPinBase::OfferAllocators(IMemInputPin* downstream, ALLOCATOR_PROPERTIES requirements,
                                       BOOL readOnly, IMemAllocator** slot) {
  // Starting from a failure lets the loop in. Choice 0 asks the peer and choice 1 runs only if
  // some step of choice 0 failed, so a peer that refuses its own allocator in NotifyAllocator is
  // still offered this pin's.
  HRESULT hr = E_FAIL;
  for (int choice = 0; choice < 2 && FAILED(hr); ++choice) {
    ComPtr<IMemAllocator> candidate;
    hr = choice == 0 ? downstream->GetAllocator(candidate.put()) : MakeAllocator(candidate.put());
    if (SUCCEEDED(hr)) hr = SizeBuffers(candidate.get(), &requirements);
    if (SUCCEEDED(hr)) hr = downstream->NotifyAllocator(candidate.get(), readOnly);
    // Detaching passes the reference on to `slot`; otherwise the ComPtr would release it at the
    // end of the pass.
    if (SUCCEEDED(hr)) *slot = candidate.detach();
  }
  return hr;
}

HRESULT OutputPinBase::GetOutputBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                       REFERENCE_TIME* stop, DWORD flags) {
  if (!allocator) return E_NOINTERFACE;
  return allocator->GetBuffer(sample, start, stop, flags);
}

HRESULT OutputPinBase::DeliverSample(IMediaSample* sample) {
  return peerInput ? peerInput->Receive(sample) : VFW_E_NOT_CONNECTED;
}

HRESULT OutputPinBase::MakeAllocator(IMemAllocator** out) { return CreateDefaultAllocator(out); }

HRESULT OutputPinBase::SendEndOfStream() {
  // Stream control belongs to IPin, so this and the three calls below go to `peer` rather than to
  // peerInput.
  return peer != nullptr ? peer->EndOfStream() : VFW_E_NOT_CONNECTED;
}

HRESULT OutputPinBase::SendBeginFlush() {
  return peer != nullptr ? peer->BeginFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT OutputPinBase::SendEndFlush() {
  return peer != nullptr ? peer->EndFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT OutputPinBase::SendNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  return peer != nullptr ? peer->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}

}  // namespace tenvora
