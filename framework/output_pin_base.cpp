#include "framework/output_pin_base.h"

namespace tenvora {

OutputPinBase::OutputPinBase(FilterBase* filter, CRITICAL_SECTION* lock, const WCHAR* name)
    : PinBase(filter, lock, name, PINDIR_OUTPUT) {}

OutputPinBase::~OutputPinBase() {
  if (allocator != nullptr) allocator->Release();
  if (peerInput != nullptr) peerInput->Release();
}

HRESULT OutputPinBase::OnActive() {
  return allocator != nullptr ? allocator->Commit() : VFW_E_NO_ALLOCATOR;
}

HRESULT OutputPinBase::OnInactive() {
  streamFault = false;
  return allocator != nullptr ? allocator->Decommit() : VFW_E_NO_ALLOCATOR;
}

HRESULT OutputPinBase::CheckPeer(IPin* candidate) {
  HRESULT hr = PinBase::CheckPeer(candidate);
  if (FAILED(hr)) return hr;
  hr = candidate->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&peerInput));
  if (FAILED(hr)) {
    peerInput = nullptr;
    return hr;
  }
  return S_OK;
}

HRESULT OutputPinBase::ReleasePeer() {
  if (allocator != nullptr) {
    const HRESULT hr = allocator->Decommit();
    if (FAILED(hr)) return hr;
    allocator->Release();
    allocator = nullptr;
  }
  if (peerInput != nullptr) {
    peerInput->Release();
    peerInput = nullptr;
  }
  return S_OK;
}

HRESULT OutputPinBase::FinishConnect(IPin*) {
  // A reconnection asked for from inside the peer's ReceiveConnection (an in-place filter
  // does so) has already completed this connection, allocator and all: that allocator's
  // reference is let go before the agreement is made again, not overwritten.
  if (allocator != nullptr) {
    allocator->Release();
    allocator = nullptr;
  }
  return ChooseAllocator(peerInput, &allocator);
}

HRESULT OutputPinBase::ChooseAllocator(IMemInputPin* downstream, IMemAllocator** slot) {
  *slot = nullptr;
  ALLOCATOR_PROPERTIES requirements = {0, 0, 0, 0};
  downstream->GetAllocatorRequirements(&requirements);
  if (requirements.cbAlign == 0) requirements.cbAlign = 1;

  HRESULT hr = downstream->GetAllocator(slot);
  if (SUCCEEDED(hr)) hr = SizeBuffers(*slot, &requirements);
  if (SUCCEEDED(hr)) hr = downstream->NotifyAllocator(*slot, FALSE);
  if (SUCCEEDED(hr)) return S_OK;
  if (*slot != nullptr) {
    (*slot)->Release();
    *slot = nullptr;
  }

  hr = MakeAllocator(slot);
  if (SUCCEEDED(hr)) hr = SizeBuffers(*slot, &requirements);
  if (SUCCEEDED(hr)) hr = downstream->NotifyAllocator(*slot, FALSE);
  if (SUCCEEDED(hr)) return S_OK;
  if (*slot != nullptr) {
    (*slot)->Release();
    *slot = nullptr;
  }
  return hr;
}

HRESULT OutputPinBase::GetOutputBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                       REFERENCE_TIME* stop, DWORD flags) {
  if (allocator == nullptr) return E_NOINTERFACE;
  return allocator->GetBuffer(sample, start, stop, flags);
}

HRESULT OutputPinBase::DeliverSample(IMediaSample* sample) {
  return peerInput != nullptr ? peerInput->Receive(sample) : VFW_E_NOT_CONNECTED;
}

HRESULT OutputPinBase::MakeAllocator(IMemAllocator** out) { return CreateDefaultAllocator(out); }

HRESULT OutputPinBase::SendEndOfStream() {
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
