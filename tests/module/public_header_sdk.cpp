// The public header as a C++ application on Windows sees it, with the platform SDK.
#include <tenvora/silence_gate.h>

// Success here means exactly S_FALSE from SetThreshold; S_OK from it is answered with E_FAIL.
HRESULT ArmGate(IUnknown* filter, LONG threshold) {
  ISilenceGateControl* gate = nullptr;
  HRESULT hr = filter->QueryInterface(IID_ISilenceGateControl, reinterpret_cast<void**>(&gate));
  if (FAILED(hr)) return hr;
  hr = gate->SetThreshold(&threshold);
  gate->Release();
  return hr == S_FALSE && EC_GATE_OPENED == 0x8002 ? S_OK : E_FAIL;
}

// Answers the larger peak, so 3 and 7 give 7. A filter without the settings interface gives -1,
// and any result but S_OK gives 0.
LONG OpeningPeak(IUnknown* filter) {
  ISilenceGateSettings* settings = nullptr;
  if (FAILED(
          filter->QueryInterface(IID_ISilenceGateSettings, reinterpret_cast<void**>(&settings)))) {
    return -1;
  }
  LONG first = 0, second = 0;
  const HRESULT hr = settings->GetOpeningPeaks(&first, &second);
  settings->Release();
  return hr == S_OK ? (first > second ? first : second) : 0;
}
