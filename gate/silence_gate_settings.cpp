// The filter's settings as applications read and keep them: the status interface, and the
// settings saved with a graph as a stream record or by name in a property bag.
#include <cstring>

#include "gate/settings_record.h"
#include "gate/silence_gate_filter.h"

namespace tenvora {

namespace {

// Reads a 32-bit integer property: VT_I4 asked for, the other integer types and a boolean
// taken as well. S_FALSE when the bag does not hold it (the setting stays as it is).
HRESULT ReadInteger(IPropertyBag* bag, const WCHAR* name, IErrorLog* log, LONG* value) {
  VARIANT variant = {};
  variant.vt = VT_I4;
  if (FAILED(bag->Read(name, &variant, log))) return S_FALSE;
  switch (variant.vt) {
    case VT_I4:
    case VT_INT: *value = variant.lVal; return S_OK;
    case VT_UI4:
      if (variant.lVal < 0) return DISP_E_TYPEMISMATCH;
      *value = variant.lVal;
      return S_OK;
    case VT_I2: *value = variant.iVal; return S_OK;
    case VT_BOOL: *value = variant.boolVal != VARIANT_FALSE ? 1 : 0; return S_OK;
    default:
      // Other types may own memory that only their own runtime frees; nothing is taken
      // from them.
      return DISP_E_TYPEMISMATCH;
  }
}

HRESULT WriteInteger(IPropertyBag* bag, const WCHAR* name, LONG value) {
  VARIANT variant = {};
  variant.vt = VT_I4;
  variant.lVal = value;
  return bag->Write(name, &variant);
}

}  // namespace

HRESULT SilenceGateFilter::GetThreshold(LONG* threshold) {
  if (threshold == nullptr) return E_POINTER;
  *threshold = gate.Threshold();
  return S_OK;
}

HRESULT SilenceGateFilter::GetDropAll(LONG* dropAll) {
  if (dropAll == nullptr) return E_POINTER;
  *dropAll = gate.IsDroppingAll() ? 1 : 0;
  return S_OK;
}

HRESULT SilenceGateFilter::GetGateOpen(LONG* open) {
  if (open == nullptr) return E_POINTER;
  *open = gate.IsOpen() ? 1 : 0;
  return S_OK;
}

HRESULT SilenceGateFilter::GetOpeningPeaks(LONG* first, LONG* second) {
  if (first == nullptr || second == nullptr) return E_POINTER;
  int32_t a = 0, b = 0;
  const bool opened = gate.OpeningPeaks(&a, &b);
  *first = a;
  *second = b;
  return opened ? S_OK : S_FALSE;
}

HRESULT SilenceGateFilter::GetPassedBytes(ULONGLONG* bytes) {
  if (bytes == nullptr) return E_POINTER;
  *bytes = gate.PassedBytes();
  return S_OK;
}

HRESULT SilenceGateFilter::GetPassedSeconds(ULONGLONG* seconds) {
  if (seconds == nullptr) return E_POINTER;
  *seconds = gate.ElapsedSeconds();
  return S_OK;
}

HRESULT SilenceGateFilter::GetFormat(LONG* samplesPerSecond, LONG* channels, LONG* bitsPerSample) {
  if (samplesPerSecond == nullptr || channels == nullptr || bitsPerSample == nullptr) {
    return E_POINTER;
  }
  const PcmFormat format = gate.Format();
  *samplesPerSecond = LONG(format.samplesPerSecond);
  *channels = LONG(format.channels);
  *bitsPerSample = LONG(format.bitsPerSample);
  return format.samplesPerSecond != 0 || format.channels != 0 || format.bitsPerSample != 0
             ? S_OK
             : S_FALSE;
}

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

HRESULT SilenceGateFilter::IsDirty() { return dirty.load() ? S_OK : S_FALSE; }

HRESULT SilenceGateFilter::Load(IStream* stream) {
  const HRESULT hr = LoadGateSettings(stream, gate);
  if (hr == S_OK) dirty.store(false);
  return hr;
}

HRESULT SilenceGateFilter::Save(IStream* stream, BOOL clearDirty) {
  const HRESULT hr = SaveGateSettings(stream, gate);
  if (hr == S_OK && clearDirty) dirty.store(false);
  return hr;
}

HRESULT SilenceGateFilter::GetSizeMax(ULARGE_INTEGER* size) {
  if (size == nullptr) return E_POINTER;
  size->QuadPart = settingsRecordSize;
  return S_OK;
}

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
