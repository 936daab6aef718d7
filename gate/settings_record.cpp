/*
 * Turns a gate's threshold and drop-all into a fixed 12-byte record on a stream and back. Loading
 * checks the whole record before it touches the gate, and both directions go through the same two
 * byte helpers, so the layout does not depend on the processor's byte order.
 */
#include "gate/settings_record.h"

namespace tenvora {

namespace {

void PutLittleEndian(uint32_t value, uint8_t* bytes) {
  // Lowest byte first: 0x00000102 is stored as 02 01 00 00.
  for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(value >> (8 * i));
}
uint32_t GetLittleEndian(const uint8_t* bytes) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= uint32_t(bytes[i]) << (8 * i);
  return value;
}

}  // namespace

HRESULT LoadGateSettings(IStream* stream, GateState& gate) {
  if (stream == nullptr) return E_POINTER;
  uint8_t record[gateSettingsRecordSize];
  ULONG read = 0;
  const HRESULT hr = stream->Read(record, gateSettingsRecordSize, &read);
  if (FAILED(hr)) return hr;
  // A version this module does not know may be laid out otherwise: refused before its
  // length is judged.
  if (read >= 4 && GetLittleEndian(record) != gateSettingsRecordVersion) {
    return STG_E_INVALIDHEADER;
  }
  // A stream may succeed with fewer bytes than asked, so the count decides, not the result code.
  if (read < gateSettingsRecordSize) return STG_E_READFAULT;
  const uint32_t dropAll = GetLittleEndian(record + 8);
  if (!IsSavedDropAll(dropAll)) return STG_E_INVALIDHEADER;
  gate.SetThreshold(int32_t(GetLittleEndian(record + 4)));
  gate.SetDropAll(int32_t(dropAll));
  return S_OK;
}

HRESULT SaveGateSettings(IStream* stream, const GateState& gate) {
  if (stream == nullptr) return E_POINTER;
  uint8_t record[gateSettingsRecordSize];
  PutLittleEndian(gateSettingsRecordVersion, record);
  PutLittleEndian(uint32_t(gate.Threshold()), record + 4);
  PutLittleEndian(gate.IsDroppingAll() ? 1 : 0, record + 8);
  ULONG written = 0;
  const HRESULT hr = stream->Write(record, gateSettingsRecordSize, &written);
  if (FAILED(hr)) return hr;
  if (written != gateSettingsRecordSize) return STG_E_MEDIUMFULL;
  return S_OK;
}

}  // namespace tenvora
