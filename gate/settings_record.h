// The gate's settings as the filter and the transform save them through IPersistStream: a
// versioned little-endian record of version, threshold and drop-all, 32 bits each. One
// record for both, so a setting saved by one face loads into the other.
#pragma once

#include "gate/gate_state.h"
#include "platform/persist.h"

namespace tenvora {

constexpr ULONG gateSettingsRecordSize = 12;
constexpr uint32_t gateSettingsRecordVersion = 1;

// A drop-all is 0 or 1 wherever it is loaded from; any other value is a setting never saved.
inline bool IsSavedDropAll(uint32_t value) { return value <= 1; }

// Reads one record from `stream` and applies it to `gate`. A record of an unknown version
// (STG_E_INVALIDHEADER), cut short (STG_E_READFAULT) or with a drop-all other than 0 or 1
// changes nothing; the stream's own failure is passed back.
HRESULT LoadGateSettings(IStream* stream, GateState& gate);
// Writes the record of `gate`'s settings; STG_E_MEDIUMFULL when the stream takes less.
HRESULT SaveGateSettings(IStream* stream, const GateState& gate);

}  // namespace tenvora
