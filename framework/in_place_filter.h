// InPlaceFilterBase: a transform filter that processes each sample in the buffer it arrived in
// and hands that same buffer downstream. Its pins arrange for the upstream filter, this filter
// and the downstream filter to share one allocator, so nothing is copied; where the pins end up
// with different allocators (for example because the upstream buffers are read-only), each
// sample is first copied into a buffer of the output allocator. The pins also pass media type
// questions through: the input pin offers and checks with the downstream filter, the output pin
// with the upstream filter. A derived filter supplies TransformInPlace.
//
// Upstream filters that never name their allocator. Some upstream pins (the platform's sample
// grabber among them) connect without calling IMemInputPin::NotifyAllocator and then deliver
// samples of an allocator this filter never saw. The rule for them:
// - Sizing: with no allocator notified on the input (or one never sized), SizeBuffers takes
//   the output's buffers from the input's media type (BuffersForType in the .cpp): the fixed
//   sample size or, for wave audio, a tenth of a second in whole blocks, 16 KiB at least, at
//   least four buffers, alignment at least 1. The connection never fails for want of sizes.
// - Samples: the filter works in place only on samples of the allocator the upstream notified
//   when that is also the output's allocator. Every other sample is copied (the filter may
//   modify data, and the buffer is not its to write), into a buffer of the output's allocator
//   when it fits, else into a buffer of the output pin's large-sample allocator, made on
//   demand as large as the sample (and kept until the output disconnects). Every byte of
//   the actual data length is copied: nothing is dropped or cut short for want of room.
//   Only a sample that claims more data than its own buffer holds, or one for which no
//   buffer can be had, is refused (E_UNEXPECTED).
#pragma once

#include "framework/transform_filter.h"
#include "kit/com_ptr.h"

namespace tenvora {

class InPlaceInputPin;
class InPlaceOutputPin;

class InPlaceFilterBase : public TransformFilterBase {
 public:
  // `modifiesData`: TransformInPlace writes into the sample's buffer.
  InPlaceFilterBase(IUnknown* outer, REFCLSID clsid, bool modifiesData);

  // Creates both pins at the first request ("Input" and "Output"); null for other indexes and
  // after an allocation failure (the next call tries again). No lock.
  PinBase* PinAt(LONG index) override;
  HRESULT TransformToOutput(IMediaSample*, IMediaSample*) override { return E_UNEXPECTED; }
  HRESULT ValidateTransform(const AM_MEDIA_TYPE*, const AM_MEDIA_TYPE*) override { return S_OK; }
  // The input allocator's count, size and alignment, with the downstream prefix; without an
  // input allocator, sizes from the input's media type (see above). E_FAIL when the allocator
  // grants fewer or smaller buffers or a smaller alignment than that.
  HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT ProposeOutputType(LONG, MediaType*) override { return E_UNEXPECTED; }
  // Asks the graph to reconnect the other pin, so that one allocator serves all three filters;
  // not the input while its own connection is being completed (it reconnects the output, and
  // the upstream agrees its allocator through this input once that connection is made).
  HRESULT OnCompleteConnect(PIN_DIRECTION direction, IPin* peer) override;
  // Copies when the allocators differ, then TransformInPlace, then delivers or drops.
  HRESULT ReceiveSample(IMediaSample* sample) override;

  // S_OK delivers the sample, S_FALSE drops it, a failure fails the receipt. Streaming thread,
  // streaming lock held; `sample` is the received sample or a copy of it.
  virtual HRESULT TransformInPlace(IMediaSample* sample) = 0;

  // A copy of `source` in a buffer that holds its data (InPlaceOutputPin::GetBufferFor), with
  // its reference; null when no buffer can be had or the source claims more than it holds.
  IMediaSample* CopySample(IMediaSample* source);

  bool ModifiesData() const { return modifiesData; }
  InPlaceInputPin* InPlaceInput() const;
  InPlaceOutputPin* InPlaceOutput() const;
  // The pins hold the same allocator object.
  bool SharesAllocator() const;

 private:
  friend class InPlaceInputPin;
  const bool modifiesData;
  bool inputCompleting = false;  // the input's connection is being completed (filter lock)
};

class InPlaceInputPin : public TransformInputPin {
 public:
  InPlaceInputPin(InPlaceFilterBase* filter, const WCHAR* name);

  // The downstream filter's types (VFW_E_NOT_CONNECTED while the output is unconnected).
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** types) override;
  // With the output connected: the downstream allocator, which the output pin takes too.
  HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** allocator) override;
  // With the output connected: passes the allocator on downstream (or, for read-only buffers
  // that the filter would write to, gives downstream an allocator of its own).
  HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
  // The filter's input check, then the downstream pin's QueryAccept.
  HRESULT ValidateMediaType(const AM_MEDIA_TYPE* type) override;
  HRESULT FinishConnect(IPin* peer) override;

 private:
  InPlaceFilterBase* const inPlaceFilter;
};

class InPlaceOutputPin : public TransformOutputPin {
 public:
  InPlaceOutputPin(InPlaceFilterBase* filter, const WCHAR* name);

  // The upstream filter's types (VFW_E_NOT_CONNECTED while the input is unconnected).
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** types) override;
  // While streaming with separate allocators only the current type; otherwise the filter's
  // input check, then the upstream pin's QueryAccept.
  HRESULT ValidateMediaType(const AM_MEDIA_TYPE* type) override;
  HRESULT FinishConnect(IPin* peer) override;
  // The base's commit and decommit, and the large-sample allocator's (if there is one), as
  // the filter pauses from stopped and stops. Filter lock held; the streaming lock is taken
  // (OnActive) or held (OnInactive).
  HRESULT OnActive() override;
  HRESULT OnInactive() override;
  // The base's, then the large-sample allocators are dropped. Filter lock held; takes the
  // streaming lock.
  HRESULT ReleasePeer() override;

  // Makes `replacement` this pin's allocator (a reference added, the old one released).
  void ReplaceAllocator(IMemAllocator* replacement);

  // An empty sample with room for `length` bytes, with its one reference: from the agreed
  // allocator when its buffers are large enough, else from the large-sample allocator (made,
  // or replaced by one at least twice as large, as needed). May wait for a free buffer, but
  // not in the agreed allocator while the upstream named none: its sample may hold the last.
  // Streaming thread, streaming lock held, filter paused or running. VFW_E_NO_ALLOCATOR
  // before an allocator is agreed; otherwise the allocators' failures.
  HRESULT GetBufferFor(LONG length, IMediaSample** sample, REFERENCE_TIME* start,
                       REFERENCE_TIME* stop, DWORD flags);
  // The large-sample allocator, or null while no sample of this connection has needed one.
  IMemAllocator* LargeSampleAllocator() const { return largeSamples.get(); }

 private:
  InPlaceFilterBase* const inPlaceFilter;
  // Committed and decommitted with the agreed allocator; replaced ones are kept, decommitted,
  // for samples of theirs still downstream. All dropped when the connection ends.
  ComPtr<IMemAllocator> largeSamples;
  ComPtr<IMemAllocator> retiredLargeSamples[32];
  int retiredCount = 0;
};

}  // namespace tenvora
