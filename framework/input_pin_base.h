// InputPinBase: the receiving end of a stream connection. Adds IMemInputPin to PinBase: the
// allocator samples arrive in (its own standard allocator, or the one the upstream pin
// notifies), the checks every received sample passes before a derived pin may process it, the
// properties of the sample being received, flushing, the run-time error state, and where
// quality messages go upstream.
//
// Threads: Receive and ReceiveMultiple come on the upstream streaming thread, inside the
// derived pin's Receive (which holds the filter's streaming lock); they take no lock here.
// GetAllocator, NotifyAllocator and the flush parts take `lock`, the filter lock.
#pragma once

#include "framework/pin_base.h"

namespace tenvora {

class InputPinBase : public PinBase, public ForwardingFace<IMemInputPin, InputPinBase> {
 public:
  InputPinBase(FilterBase* filter, CRITICAL_SECTION* lock, const WCHAR* name);
  ~InputPinBase() override;

  // Adds IMemInputPin.
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // The filter stops: clears the run-time error; without an allocator VFW_E_NO_ALLOCATOR,
  // else clears flushing and answers the allocator's Decommit.
  HRESULT OnInactive() override;
  // Decommits and drops the allocator (a Decommit failure keeps it and is answered).
  HRESULT ReleasePeer() override;
  // Whether a sample or end of stream may be handled now: S_FALSE while flushing,
  // VFW_E_WRONG_STATE while stopped, VFW_E_RUNTIME_ERROR after a refused type change.
  virtual HRESULT CheckCanStream();

  // IMemInputPin.
  HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** allocator) override;
  HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
  // The receipt checks alone; derived pins replace it with checks plus processing.
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
  HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** samples, LONG count,
                                            LONG* processed) override;
  // S_FALSE only when every connected output pin of the filter leads to a pin that does
  // not block.
  HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override;
  // IQualityControl: the message is taken and dropped.
  HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* sender, Quality quality) override;

  // Sends `quality` to the quality sink, or else to the upstream pin's IQualityControl.
  HRESULT PassQualityUpstream(const Quality& quality);

  IMemAllocator* Allocator() const { return allocator.get(); }
  bool IsReadOnly() const { return readOnly; }
  bool IsFlushing() const { return flushing; }
  const AM_SAMPLE2_PROPERTIES& SampleProperties() const { return sampleProps; }

 protected:
  // The receipt checks, in order: CheckCanStream, the sample's properties into sampleProps,
  // a new media type validated (a refusal ends the stream and reports EC_ERRORABORT). Every
  // receipt that ran them ends with EndReceipt.
  HRESULT CheckReceipt(IMediaSample* sample);
  // The receipt is over: frees a media type record the sample handed out.
  void EndReceipt() {
    if (handedOutType != nullptr) FreeHandedOutType();
  }
  // The flag work of BeginFlush and EndFlush, under the filter lock.
  HRESULT BeginFlushPart();
  HRESULT EndFlushPart();

  ComPtr<IMemAllocator> allocator;
  bool readOnly = false;
  std::atomic<bool> flushing{false};  // checked on the streaming thread without a lock
  AM_SAMPLE2_PROPERTIES sampleProps = {};

 private:
  void FreeHandedOutType();

  AM_MEDIA_TYPE* handedOutType = nullptr;  // from IMediaSample::GetMediaType, ours to free
};

}  // namespace tenvora
