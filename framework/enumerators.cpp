/*
 * Walks a filter's pins and a pin's media types for COM callers. Both enumerators remember a
 * position and the version their owner reported, and compare that version with the owner's current
 * one to notice a change. After a change, the pin walk's Next starts over by itself, passing over
 * pins already handed out, while the media type walk's Next answers VFW_E_ENUM_OUT_OF_SYNC until
 * Reset. Each holds a reference on its owner from construction to destruction.
 */
#include "framework/enumerators.h"

#include <algorithm>
#include <new>

#include "framework/filter_base.h"
#include "framework/media_type.h"
#include "framework/pin_base.h"

namespace tenvora {

// PinEnumerator ---------------------------------------------------------------------------

PinEnumerator::PinEnumerator(FilterBase* filter, const PinEnumerator* source)
    : ComClass(1), filter(filter) {
  filter->FilterFace()->AddRef();
  if (source != nullptr) {
    // A clone takes the source's version, not the filter's current one, so a pin change after the
    // source's last sync still shows up in the clone.
    position = source->position;
    pinCount = source->pinCount;
    version = source->version;
    returnedPins.AppendAll(source->returnedPins);
  } else {
    version = filter->PinVersion();
    pinCount = filter->PinCount();
  }
}

PinEnumerator::~PinEnumerator() { filter->FilterFace()->Release(); }

bool PinEnumerator::InStep() const { return filter->PinVersion() == version; }

HRESULT PinEnumerator::Next(ULONG count, IPin** pins, ULONG* fetched) {
  if (pins == nullptr) return E_POINTER;
  // Without `fetched` a caller could not tell how many slots were filled, so it may ask for one
  // pin at most.
  if (fetched != nullptr) {
    *fetched = 0;
  } else if (count > 1) {
    return E_INVALIDARG;
  }
  // returnedPins survives this restart: with A already returned and the set now A, B, C, Next(2)
  // passes over A and answers B and C.
  if (!InStep()) {
    version = filter->PinVersion();
    pinCount = filter->PinCount();
    position = 0;
  }
  LONG wanted = std::min(LONG(count), pinCount - position);
  if (wanted <= 0) return S_FALSE;
  ULONG handedOut = 0;
  while (position != pinCount && wanted > 0) {
    PinBase* pin = filter->PinAt(position++);
    if (pin == nullptr) {
      // A pin the filter still counts but could not make is memory refused, not a pin gone.
      if (!InStep() || position > filter->PinCount()) return VFW_E_ENUM_OUT_OF_SYNC;
      // Stepping back makes the next call try this same pin again.
      --position;
      if (fetched != nullptr) *fetched = handedOut;
      return handedOut != 0 ? S_FALSE : E_OUTOFMEMORY;
    }
    if (returnedPins.Find(pin)) continue;
    pins[handedOut++] = pin->PinFace();
    pin->PinFace()->AddRef();
    // A pin left out for lack of memory may come again after the pin set changes.
    returnedPins.AddTail(pin);
    --wanted;
  }
  if (fetched != nullptr) *fetched = handedOut;
  return handedOut == count ? S_OK : S_FALSE;
}

HRESULT PinEnumerator::Skip(ULONG count) {
  if (!InStep()) return VFW_E_ENUM_OUT_OF_SYNC;
  // A skip past the end moves nothing: with 3 pins at position 2, Skip(2) answers S_FALSE and
  // position stays 2.
  if (count > ULONG(pinCount - position)) return S_FALSE;
  position += LONG(count);
  return S_OK;
}

HRESULT PinEnumerator::Reset() {
  version = filter->PinVersion();
  pinCount = filter->PinCount();
  position = 0;
  // Forgetting the returned pins lets the new walk offer them again.
  returnedPins.RemoveAll();
  return S_OK;
}

HRESULT PinEnumerator::Clone(IEnumPins** copy) {
  if (copy == nullptr) return E_POINTER;
  *copy = nullptr;
  if (!InStep()) return VFW_E_ENUM_OUT_OF_SYNC;
  *copy = new (std::nothrow) PinEnumerator(filter, this);
  return *copy != nullptr ? S_OK : E_OUTOFMEMORY;
}

// MediaTypeEnumerator ---------------------------------------------------------------------

MediaTypeEnumerator::MediaTypeEnumerator(PinBase* pin, const MediaTypeEnumerator* source)
    : ComClass(1), pin(pin) {
  pin->PinFace()->AddRef();
  if (source != nullptr) {
    position = source->position;
    version = source->version;
  } else {
    version = pin->TypeVersion();
  }
}

MediaTypeEnumerator::~MediaTypeEnumerator() { pin->PinFace()->Release(); }

bool MediaTypeEnumerator::InStep() const { return pin->TypeVersion() == version; }

HRESULT MediaTypeEnumerator::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
  if (types == nullptr) return E_POINTER;
  if (!InStep()) return VFW_E_ENUM_OUT_OF_SYNC;
  if (fetched != nullptr) {
    *fetched = 0;
  } else if (count > 1) {
    return E_INVALIDARG;
  }
  ULONG remaining = count;
  ULONG handedOut = 0;
  bool noMemory = false;
  while (remaining != 0) {
    MediaType local;
    const HRESULT made = pin->MediaTypeAt(LONG(position++), &local);
    if (made != S_OK) {
      // Any other failure counts as the end of the list: with 2 types, Next(3) hands out 2 and
      // answers S_FALSE.
      noMemory = made == E_OUTOFMEMORY;
      break;
    }
    auto* record = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    types[handedOut] = record;
    if (record == nullptr) {
      noMemory = true;
      break;
    }
    // The format block and the pUnk reference move to the caller's record.
    *record = local;
    // `local` must let go of what the record now owns before it is destroyed at the end of this
    // pass.
    local.pUnk = nullptr;
    local.pbFormat = nullptr;
    local.cbFormat = 0;
    ++handedOut;
    --remaining;
  }
  // A type the memory ran out for is not the end of the list: it is offered again next time,
  // and a walk that got none says why.
  if (noMemory) --position;
  if (fetched != nullptr) *fetched = handedOut;
  if (noMemory && handedOut == 0) return E_OUTOFMEMORY;
  return remaining == 0 ? S_OK : S_FALSE;
}

HRESULT MediaTypeEnumerator::Skip(ULONG count) {
  // With nothing skipped, the probe below would ask for the type before the current position.
  if (count == 0) return S_OK;
  if (!InStep()) return VFW_E_ENUM_OUT_OF_SYNC;
  position += count;
  MediaType probe;
  // Only the last skipped type is probed: from 0 in a list of 2, Skip(2) finds index 1 and answers
  // S_OK, Skip(3) fails at index 2 and answers S_FALSE, with position moved either way.
  return pin->MediaTypeAt(LONG(position - 1), &probe) == S_OK ? S_OK : S_FALSE;
}

HRESULT MediaTypeEnumerator::Reset() {
  position = 0;
  version = pin->TypeVersion();
  return S_OK;
}

HRESULT MediaTypeEnumerator::Clone(IEnumMediaTypes** copy) {
  if (copy == nullptr) return E_POINTER;
  *copy = nullptr;
  if (!InStep()) return VFW_E_ENUM_OUT_OF_SYNC;
  *copy = new (std::nothrow) MediaTypeEnumerator(pin, this);
  return *copy != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace tenvora
