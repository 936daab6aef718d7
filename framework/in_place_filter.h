// InPlaceFilterBase: a transform filter that processes each sample in the buffer it arrived in
// and hands that same buffer downstream. Its pins arrange for the upstream filter, this filter
// and the downstream filter to share one allocator, so nothing is copied; where the pins end up
// with different allocators (for example because the upstream buffers are read-only), each
// sample is first copied into a buffer of the output allocator. The pins also pass media type
// questions through: the input pin offers and checks with the downstream filter, the output pin
// with the upstream filter. A derived filter supplies TransformInPlace.
#pragma once

#include "framework/transform_filter.h"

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
  // The input allocator's count, size and alignment, with the downstream prefix.
  HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT ProposeOutputType(LONG, MediaType*) override { return E_UNEXPECTED; }
  // Asks the graph to reconnect the other pin, so that one allocator serves all three filters.
  HRESULT OnCompleteConnect(PIN_DIRECTION direction, IPin* peer) override;
  // Copies when the allocators differ, then TransformInPlace, then delivers or drops.
  HRESULT ReceiveSample(IMediaSample* sample) override;

  // S_OK delivers the sample, S_FALSE drops it, a failure fails the receipt. Streaming thread,
  // streaming lock held; `sample` is the received sample or a copy of it.
  virtual HRESULT TransformInPlace(IMediaSample* sample) = 0;

  // A copy of `source` in a buffer of the output allocator, with its reference; null when no
  // buffer can be had or the data would not fit.
  IMediaSample* CopySample(IMediaSample* source);

  bool ModifiesData() const { return modifiesData; }
  InPlaceInputPin* InPlaceInput() const;
  InPlaceOutputPin* InPlaceOutput() const;
  // The pins hold the same allocator object.
  bool SharesAllocator() const;

 private:
  const bool modifiesData;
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

  // Makes `replacement` this pin's allocator (a reference added, the old one released).
  void ReplaceAllocator(IMemAllocator* replacement);

 private:
  InPlaceFilterBase* const inPlaceFilter;
};

}  // namespace tenvora
