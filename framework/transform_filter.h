// TransformFilterBase: a filter with one input pin ("In") and one output pin ("Out") between
// an upstream and a downstream filter. Samples arrive on the input pin and the concrete filter
// handles each in ReceiveSample; end of stream, flushes and new segments go from the input pin
// through the Handle hooks to the output pin; quality messages from downstream reach
// OnQualityMessage. The concrete filter creates the pins (PinAt) and supplies ReceiveSample.
//
// Locks: `filterLock` is FilterBase's lock and both pins' lock (state changes, connections,
// allocator exchange, flushes); `streamingLock` is held while a sample or an end of stream is
// handled and around starting and stopping streaming. filterLock is always taken first, and
// never while streamingLock is held: a receive path must not take filterLock.
#pragma once

#include "framework/input_pin_base.h"
#include "framework/output_pin_base.h"

namespace tenvora {

class TransformInputPin;
class TransformOutputPin;

class TransformFilterBase : public FilterBase {
 public:
  TransformFilterBase(IUnknown* outer, REFCLSID clsid);
  // Deletes the pins (not disconnecting them) and the locks.
  ~TransformFilterBase() override;

  LONG PinCount() override { return 2; }

  // Hooks, in slot order.
  virtual HRESULT TransformToOutput(IMediaSample* input, IMediaSample* output) = 0;
  // S_OK when the input pin may take `type`.
  virtual HRESULT ValidateInputType(const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT ValidateTransform(const AM_MEDIA_TYPE* input, const AM_MEDIA_TYPE* output) = 0;
  // Sizes the output allocator during the output pin's allocator agreement.
  virtual HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
  virtual HRESULT ProposeOutputType(LONG index, MediaType* type) = 0;
  // Streaming starts (pause from stopped, both pins connected; under the streaming lock) and
  // stops (stop with both pins connected; under both locks).
  virtual HRESULT OnStartStreaming() { return S_OK; }
  virtual HRESULT OnStopStreaming() { return S_OK; }
  // S_FALSE passes the message upstream.
  virtual HRESULT OnQualityMessage(Quality) { return S_FALSE; }
  // A pin's media type was set during a connection (filter lock held).
  virtual HRESULT OnSetMediaType(PIN_DIRECTION, const AM_MEDIA_TYPE*) { return S_OK; }
  virtual HRESULT OnCheckConnect(PIN_DIRECTION, IPin*) { return S_OK; }
  // The answer is not looked at.
  virtual HRESULT OnBreakConnect(PIN_DIRECTION) { return S_OK; }
  virtual HRESULT OnCompleteConnect(PIN_DIRECTION direction, IPin* peer) = 0;
  // A received sample brings a new media type, which the input pin accepted: the samples
  // from this one on are of `type`. Under the streaming lock, before ReceiveSample.
  virtual void OnReceivedMediaType(const AM_MEDIA_TYPE* type) { (void)type; }
  // One received sample, under the streaming lock.
  virtual HRESULT ReceiveSample(IMediaSample* sample) = 0;
  // Pass on to the output pin; S_OK without an output pin.
  virtual HRESULT HandleEndOfStream();
  virtual HRESULT HandleBeginFlush();
  virtual HRESULT HandleEndFlush();
  virtual HRESULT HandleNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

  // IMediaFilter and IBaseFilter.
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  // "In" and "Out", exactly; VFW_E_NOT_FOUND otherwise.
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override;

  TransformInputPin* InputPin() const { return inputPin; }
  TransformOutputPin* OutputPin() const { return outputPin; }
  CRITICAL_SECTION* StreamingLock() { return &streamingLock; }

 protected:
  bool BothPinsConnected() const;

  bool endOfStreamSent = false;
  // Set on the streaming thread, cleared by Pause under the filter lock.
  std::atomic<bool> sampleSkipped{false};
  std::atomic<bool> qualityChanged{false};
  CRITICAL_SECTION filterLock;
  CRITICAL_SECTION streamingLock;
  TransformInputPin* inputPin = nullptr;    // owned
  TransformOutputPin* outputPin = nullptr;  // owned
};

class TransformInputPin : public InputPinBase {
 public:
  TransformInputPin(TransformFilterBase* filter, const WCHAR* name);

  HRESULT ValidateMediaType(const AM_MEDIA_TYPE* type) override;
  HRESULT ApplyMediaType(const AM_MEDIA_TYPE* type) override;
  HRESULT CheckPeer(IPin* peer) override;
  HRESULT ReleasePeer() override;
  HRESULT FinishConnect(IPin* peer) override;
  // VFW_E_NOT_CONNECTED while this pin or the output pin is unconnected, then InputPinBase's
  // checks.
  HRESULT CheckCanStream() override;

  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                       double rate) override;
  // The receipt checks, then the filter's OnReceivedMediaType when the sample brings a new
  // type, then its ReceiveSample, under the streaming lock.
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;

 protected:
  TransformFilterBase* const transformFilter;
};

class TransformOutputPin : public OutputPinBase {
 public:
  TransformOutputPin(TransformFilterBase* filter, const WCHAR* name);
  ~TransformOutputPin() override;

  // Adds IMediaSeeking and IMediaPosition through the seeking pass-through, made at the first
  // request and told the filter's input pin.
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT ValidateMediaType(const AM_MEDIA_TYPE* type) override;
  HRESULT ApplyMediaType(const AM_MEDIA_TYPE* type) override;
  HRESULT CheckPeer(IPin* peer) override;
  HRESULT ReleasePeer() override;
  HRESULT FinishConnect(IPin* peer) override;
  HRESULT MediaTypeAt(LONG index, MediaType* type) override;
  HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;
  HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* sender, Quality quality) override;

 protected:
  TransformFilterBase* const transformFilter;

 private:
  std::atomic<IUnknown*> seekingPassThru{nullptr};  // counted
};

}  // namespace tenvora
