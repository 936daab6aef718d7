// Variants and their strings: what a property bag hands over, freed and coerced the way the
// platform's automation library does it. Coercion is to a 32-bit integer only, the one type
// the module asks for.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/persist.h"

namespace {

// Rounds half to even, as the platform's numeric coercions do, and checks the range.
HRESULT IntegerFromDouble(double value, LONG* out) {
  if (std::isnan(value)) return DISP_E_OVERFLOW;
  const double rounded = std::nearbyint(value);  // the default mode: to nearest, ties to even
  if (rounded < -2147483648.0 || rounded > 2147483647.0) return DISP_E_OVERFLOW;
  *out = LONG(rounded);
  return S_OK;
}

HRESULT IntegerFromWide(LONGLONG value, LONG* out) {
  if (value < INT32_MIN || value > INT32_MAX) return DISP_E_OVERFLOW;
  *out = LONG(value);
  return S_OK;
}

bool IsSpace(OLECHAR c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// A decimal number with an optional sign, fraction and exponent, spaces around it.
HRESULT IntegerFromString(const OLECHAR* text, LONG* out) {
  if (text == nullptr) return DISP_E_TYPEMISMATCH;
  std::string ascii;
  size_t i = 0;
  while (IsSpace(text[i])) ++i;
  for (; text[i] != 0 && !IsSpace(text[i]); ++i) {
    const OLECHAR c = text[i];
    const bool allowed =
        (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.' || c == u'e' || c == u'E';
    if (!allowed) return DISP_E_TYPEMISMATCH;
    ascii += char(c);
  }
  while (IsSpace(text[i])) ++i;
  if (text[i] != 0 || ascii.empty()) return DISP_E_TYPEMISMATCH;
  char* end = nullptr;
  const double value = std::strtod(ascii.c_str(), &end);
  if (end != ascii.c_str() + ascii.size()) return DISP_E_TYPEMISMATCH;
  return IntegerFromDouble(value, out);
}

HRESULT IntegerFrom(const VARIANT& from, LONG* out) {
  switch (from.vt) {
    case VT_EMPTY: *out = 0; return S_OK;
    case VT_I1: *out = from.cVal; return S_OK;
    case VT_UI1: *out = from.bVal; return S_OK;
    case VT_I2: *out = from.iVal; return S_OK;
    case VT_UI2: *out = from.uiVal; return S_OK;
    case VT_BOOL: *out = from.boolVal; return S_OK;
    case VT_I4:
    case VT_INT: *out = from.lVal; return S_OK;
    case VT_UI4:
    case VT_UINT:
      // The platform takes the 32 bits as they are: 0x80000000 becomes INT32_MIN.
      *out = from.lVal;
      return S_OK;
    case VT_I8: return IntegerFromWide(from.llVal, out);
    case VT_UI8:
      if (from.ullVal > uint64_t(INT32_MAX)) return DISP_E_OVERFLOW;
      *out = LONG(from.ullVal);
      return S_OK;
    case VT_R4: return IntegerFromDouble(from.fltVal, out);
    case VT_R8:
    case VT_DATE: return IntegerFromDouble(from.dblVal, out);
    case VT_CY: return IntegerFromDouble(double(from.llVal) / 10000.0, out);
    case VT_BSTR: return IntegerFromString(from.bstrVal, out);
    case VT_NULL:
    case VT_ERROR:
    case VT_UNKNOWN:
    case VT_DISPATCH: return DISP_E_TYPEMISMATCH;
    default: return DISP_E_BADVARTYPE;
  }
}

}  // namespace

extern "C" BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  size_t length = 0;
  while (text[length] != 0) ++length;
  // The byte length in the four bytes before the characters, a terminator after them.
  auto* block = static_cast<uint8_t*>(CoTaskMemAlloc(4 + (length + 1) * sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  const uint32_t bytes = uint32_t(length * sizeof(OLECHAR));
  std::memcpy(block, &bytes, 4);
  auto* chars = reinterpret_cast<OLECHAR*>(block + 4);
  std::memcpy(chars, text, (length + 1) * sizeof(OLECHAR));
  return chars;
}

extern "C" void SysFreeString(BSTR text) {
  if (text != nullptr) CoTaskMemFree(reinterpret_cast<uint8_t*>(text) - 4);
}

extern "C" HRESULT VariantClear(VARIANT* variant) {
  if (variant == nullptr) return E_INVALIDARG;
  if (variant->vt == VT_BSTR) SysFreeString(variant->bstrVal);
  if ((variant->vt == VT_UNKNOWN || variant->vt == VT_DISPATCH) && variant->punkVal != nullptr) {
    variant->punkVal->Release();
  }
  variant->vt = VT_EMPTY;
  return S_OK;
}

extern "C" HRESULT VariantChangeType(VARIANT* to, const VARIANT* from, uint16_t, VARTYPE type) {
  if (to == nullptr || from == nullptr) return E_INVALIDARG;
  if (type != VT_I4) return DISP_E_BADVARTYPE;
  LONG value = 0;
  const HRESULT hr = IntegerFrom(*from, &value);
  if (FAILED(hr)) return hr;
  VariantClear(to);  // `to` may be `from`: its value is taken already
  to->vt = VT_I4;
  to->lVal = value;
  return S_OK;
}
