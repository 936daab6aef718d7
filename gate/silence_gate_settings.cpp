// The filter's settings as applications read and keep them: the status interface, and the
// settings saved with a graph as a stream record or by name in a property bag.
#include <cstring>

#include "gate/silence_gate_filter.h"

namespace tenvora {

namespace {

void PutLittleEndian(uint32_t value, uint8_t* bytes) {
  for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(value >> (8 * i));
}
uint32_t GetLittleEndian(const uint8_t* bytes) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= uint32_t(bytes[i]) << (8 * i);
  return value;
}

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

// The saved drop-all is 0 or 1; any other value is a setting this filter never saves.
bool IsSavedDropAll(uint32_t value) { return value <= 1; }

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

HRESULT SilenceGateFilter::GetStatus(TenvoraGateStatus* status) {
  if (status == nullptr) return E_POINTER;
  const GateStatus now = gate.Status();
  status->threshold = now.threshold;
  status->dropAll = now.droppingAll ? 1 : 0;
  status->open = now.open ? 1 : 0;
  status->peaksKnown = now.peaksKnown ? 1 : 0;
  status->firstPeak = now.firstPeak;
  status->secondPeak = now.secondPeak;
  status->passedBytes = now.passedBytes;
  status->passedSeconds = gate.SecondsOf(now.passedBytes);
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
  if (stream == nullptr) return E_POINTER;
  uint8_t record[settingsRecordSize];
  ULONG read = 0;
  const HRESULT hr = stream->Read(record, settingsRecordSize, &read);
  if (FAILED(hr)) return hr;
  // A version this filter does not know may be laid out otherwise: refused before its
  // length is judged.
  if (read >= 4 && GetLittleEndian(record) != settingsRecordVersion) return STG_E_INVALIDHEADER;
  if (read < settingsRecordSize) return STG_E_READFAULT;
  const uint32_t dropAll = GetLittleEndian(record + 8);
  if (!IsSavedDropAll(dropAll)) return STG_E_INVALIDHEADER;
  gate.SetThreshold(int32_t(GetLittleEndian(record + 4)));
  gate.SetDropAll(int32_t(dropAll));
  dirty.store(false);
  return S_OK;
}

HRESULT SilenceGateFilter::Save(IStream* stream, BOOL clearDirty) {
  if (stream == nullptr) return E_POINTER;
  uint8_t record[settingsRecordSize];
  PutLittleEndian(settingsRecordVersion, record);
  PutLittleEndian(uint32_t(gate.Threshold()), record + 4);
  PutLittleEndian(gate.IsDroppingAll() ? 1 : 0, record + 8);
  ULONG written = 0;
  const HRESULT hr = stream->Write(record, settingsRecordSize, &written);
  if (FAILED(hr)) return hr;
  if (written != settingsRecordSize) return STG_E_MEDIUMFULL;
  if (clearDirty) dirty.store(false);
  return S_OK;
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
