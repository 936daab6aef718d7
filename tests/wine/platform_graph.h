// What the Wine programs that build the platform's graphs by hand share.
#pragma once

#include "kit/com_ptr.h"
#include "platform/media.h"

// The platform's filters the Wine programs build their graphs from, and the one interface of
// theirs that they call, declared here because nothing of the module uses them. At global
// scope, as the platform's own names are: an interface that no class of a program implements
// must keep external linkage, or the compiler may take its pure methods for the only ones.
inline constexpr CLSID CLSID_AsyncReader = {
    0xe436ebb5, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
inline constexpr CLSID CLSID_WAVEParser = {
    0xd51bd5a1, 0x7548, 0x11cf, {0xa5, 0x20, 0x00, 0x80, 0xc7, 0x7e, 0xf5, 0x8a}};
inline constexpr CLSID CLSID_SampleGrabber = {
    0xc1f400a0, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
inline constexpr CLSID CLSID_NullRenderer = {
    0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
inline constexpr IID IID_IFileSourceFilter = {
    0x56a868a6, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};

struct IFileSourceFilter : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Load(LPCOLESTR fileName, const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* type) = 0;
};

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
