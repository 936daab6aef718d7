// OutputPinBase: the sending end of a stream connection. Holds the connected input pin's
// IMemInputPin and the allocator the two pins agreed on; agrees it when a connection
// completes, commits it when the filter leaves the stopped state and decommits it when the
// filter stops; delivers samples; passes end of stream, flushes and segments downstream.
//
// Threads: the connection hooks (and so ChooseAllocator) run under the filter lock held by
// the connection protocol; OnActive and OnInactive under the filter lock of a state change;
// GetOutputBuffer and DeliverSample on the streaming thread under the streaming lock.
#pragma once

#include "framework/pin_base.h"
#include "kit/com_ptr.h"

namespace tenvora {

class OutputPinBase : public PinBase {
 public:
  OutputPinBase(FilterBase* filter, CRITICAL_SECTION* lock, const WCHAR* name);

  // Commits the agreed allocator; VFW_E_NO_ALLOCATOR without one.
  HRESULT OnActive() override;
  // Clears the run-time error, then decommits; VFW_E_NO_ALLOCATOR without an allocator.
  HRESULT OnInactive() override;
  // The direction check, then the peer's IMemInputPin (a peer without one cannot connect).
  HRESULT CheckPeer(IPin* peer) override;
  // Decommits and drops the allocator (a Decommit failure keeps both references and is
  // answered), then drops the peer's IMemInputPin.
  HRESULT ReleasePeer() override;
  // Agrees the allocator with the downstream pin.
  HRESULT FinishConnect(IPin* peer) override;

  // Hooks.
  // The downstream pin's own allocator first, else this pin's; both sized by SizeBuffers
  // from one requirements record and notified as not read-only. Not committed here.
  virtual HRESULT ChooseAllocator(IMemInputPin* downstream, IMemAllocator** allocator);
  // Sets the allocator's properties from the request (which it may change).
  virtual HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
  virtual HRESULT GetOutputBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                  REFERENCE_TIME* stop, DWORD flags);
  virtual HRESULT DeliverSample(IMediaSample* sample);
  virtual HRESULT MakeAllocator(IMemAllocator** allocator);
  virtual HRESULT SendEndOfStream();
  virtual HRESULT SendBeginFlush();
  virtual HRESULT SendEndFlush();
  virtual HRESULT SendNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

  // IPin: an output pin receives no stream control.
  HRESULT STDMETHODCALLTYPE EndOfStream() override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE BeginFlush() override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE EndFlush() override { return E_UNEXPECTED; }

  IMemAllocator* Allocator() const { return allocator.get(); }
  IMemInputPin* PeerInput() const { return peerInput.get(); }

 protected:
  // ChooseAllocator's two candidates in order, the downstream pin's own allocator and then
  // this pin's, each sized by SizeBuffers from `requirements` (as the first try left them)
  // and notified to `downstream` with `readOnly`; the first that all three accept goes to
  // `slot` with the caller's reference, else `slot` is left null and the last failure answered.
  HRESULT OfferAllocators(IMemInputPin* downstream, ALLOCATOR_PROPERTIES requirements,
                          BOOL readOnly, IMemAllocator** slot);

  ComPtr<IMemAllocator> allocator;
  ComPtr<IMemInputPin> peerInput;
};

}  // namespace tenvora
