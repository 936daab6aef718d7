// What the Wine programs that build the platform's graphs by hand share.
#pragma once

#include "kit/com_ptr.h"
#include "platform/media.h"

namespace tenvora::testing_support {

// The first pin of `filter` in direction `wanted`; null where it has none.
inline ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted) {
  ComPtr<IEnumPins> pins;
  if (filter->EnumPins(pins.put()) != S_OK) return {};
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    auto held = ComPtr<IPin>::Adopt(pin);
    PIN_DIRECTION direction;
    if (held->QueryDirection(&direction) == S_OK && direction == wanted) return held;
  }
  return {};
}

}  // namespace tenvora::testing_support
