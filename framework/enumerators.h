// The enumerators the graph walks a filter with: PinEnumerator over a FilterBase's pins
// (IBaseFilter::EnumPins) and MediaTypeEnumerator over a pin's proposed types
// (IPin::EnumMediaTypes).
//
// Both cache a version of what they walk and compare it on every call. When it changed, the
// pin enumerator quietly starts over and skips pins it already handed out; the media type
// enumerator answers VFW_E_ENUM_OUT_OF_SYNC until it is reset.
//
// Neither is a ComObject: each keeps its own count (created at 1, for the caller), does not
// count as a live module object, and holds one reference on its source, which does. One
// enumerator is used by one thread at a time; only the count is atomic.
#pragma once

#include "framework/pointer_list.h"
#include "kit/com_class.h"
#include "platform/media.h"

namespace tenvora {

class FilterBase;
class PinBase;

class PinEnumerator final : public ComClass<Face<IEnumPins, IID_IEnumPins>> {
 public:
  // A new walk over `filter`, or a copy of `source`'s position and returned pins.
  PinEnumerator(FilterBase* filter, const PinEnumerator* source);
  ~PinEnumerator() override;
  HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) override;
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
  HRESULT STDMETHODCALLTYPE Reset() override;
  HRESULT STDMETHODCALLTYPE Clone(IEnumPins** copy) override;

 private:
  bool InStep() const;

  LONG position = 0;
  LONG pinCount = 0;
  FilterBase* const filter;  // counted through its IBaseFilter
  LONG version = 0;
  PointerList returnedPins;  // handed out since construction or the last Reset
};

class MediaTypeEnumerator final : public ComClass<Face<IEnumMediaTypes, IID_IEnumMediaTypes>> {
 public:
  // A new walk over `pin`'s proposed types, or a copy of `source`'s position.
  MediaTypeEnumerator(PinBase* pin, const MediaTypeEnumerator* source);
  ~MediaTypeEnumerator() override;
  // Each record handed out is the caller's, to free with DeleteMediaTypeRecord.
  HRESULT STDMETHODCALLTYPE Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
  HRESULT STDMETHODCALLTYPE Reset() override;
  HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** copy) override;

 private:
  bool InStep() const;

  ULONG position = 0;
  PinBase* const pin;  // counted through its IPin
  LONG version = 0;
};

}  // namespace tenvora
