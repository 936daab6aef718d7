// The filter's settings as applications keep them by name in a property bag, and its
// property page (the status and the stream record are GateFaces').
#include <cstring>

#include "gate/settings_record.h"
#include "gate/silence_gate_filter.h"

namespace tenvora {

namespace {

// A bag answers these when it does not hold the property: the setting then stays as it is.
bool IsAbsent(HRESULT hr) {
  return hr == E_INVALIDARG || hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

// Reads a property as a 32-bit integer, coerced the way the platform coerces variants (a
// boolean TRUE is -1, a string of a number is that number). S_FALSE when the bag does not
// hold it. Whatever the bag handed over is freed, whether it could be used or not.
HRESULT ReadInteger(IPropertyBag* bag, const WCHAR* name, IErrorLog* log, LONG* value) {
  VARIANT given = {};
  given.vt = VT_I4;
  HRESULT hr = bag->Read(name, &given, log);
  VARIANT coerced = {};
  if (SUCCEEDED(hr)) hr = VariantChangeType(&coerced, &given, 0, VT_I4);
  VariantClear(&given);
  if (SUCCEEDED(hr)) *value = coerced.lVal;
  VariantClear(&coerced);
  if (IsAbsent(hr)) return S_FALSE;
  return FAILED(hr) ? hr : S_OK;
}

HRESULT WriteInteger(IPropertyBag* bag, const WCHAR* name, LONG value) {
  VARIANT variant = {};
  variant.vt = VT_I4;
  variant.lVal = value;
  return bag->Write(name, &variant);
}

}  // namespace

HRESULT SilenceGateFilter::GetPages(CAUUID* pages) {
  if (pages == nullptr) return E_POINTER;
  pages->cElems = 0;
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (pages->pElems == nullptr) return E_OUTOFMEMORY;
  pages->pElems[0] = CLSID_TenvoraFilterPage;
  pages->cElems = 1;
  return S_OK;
}

HRESULT SilenceGateFilter::GetClassID(CLSID* clsid) { return FilterBase::GetClassID(clsid); }

HRESULT SilenceGateFilter::InitNew() { return S_OK; }

HRESULT SilenceGateFilter::Load(IPropertyBag* bag, IErrorLog* log) {
  if (bag == nullptr) return E_POINTER;
  LONG threshold = gate.Threshold();
  LONG dropAll = gate.IsDroppingAll() ? 1 : 0;
  // Both read before either is applied, so a bad value changes nothing.
  HRESULT hr = ReadInteger(bag, u"Threshold", log, &threshold);
  if (FAILED(hr)) return hr;
  const bool hasThreshold = hr == S_OK;
  hr = ReadInteger(bag, u"DropAll", log, &dropAll);
  if (FAILED(hr)) return hr;
  if (!IsSavedDropAll(uint32_t(dropAll))) return E_INVALIDARG;
  if (hasThreshold) gate.SetThreshold(threshold);
  gate.SetDropAll(dropAll);
  dirty.store(false);
  return S_OK;
}

HRESULT SilenceGateFilter::Save(IPropertyBag* bag, BOOL clearDirty, BOOL) {
  if (bag == nullptr) return E_POINTER;
  HRESULT hr = WriteInteger(bag, u"Threshold", gate.Threshold());
  if (SUCCEEDED(hr)) hr = WriteInteger(bag, u"DropAll", gate.IsDroppingAll() ? 1 : 0);
  if (FAILED(hr)) return hr;
  if (clearDirty) dirty.store(false);
  return S_OK;
}

}  // namespace tenvora
