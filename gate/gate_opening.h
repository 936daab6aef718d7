// ISilenceGateOpening: where the gate opened, for the module's own property page, which
// shows the time of the opening. The module's own: not in the public header, so that the
// application interface stays as it is.
#pragma once

#include "platform/com.h"

namespace tenvora {

// {ADB4ED72-8576-47ED-BE3E-496B7B76846A}
inline constexpr IID IID_ISilenceGateOpening = {
    0xADB4ED72, 0x8576, 0x47ED, {0xBE, 0x3E, 0x49, 0x6B, 0x7B, 0x76, 0x84, 0x6A}};

struct ISilenceGateOpening : IUnknown {
  // The bytes the closed gate dropped before the buffer that opened it (see
  // GateState::OpeningOffset); S_FALSE and 0 while no buffer has opened it.
  virtual HRESULT STDMETHODCALLTYPE GetOpeningOffset(ULONGLONG* bytes) = 0;
};

}  // namespace tenvora
