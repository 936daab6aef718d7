/* The public header as a C application on Windows sees it, with the platform SDK. */
#include <tenvora/silence_gate.h>

HRESULT ArmGate(ISilenceGateControl* gate, LONG threshold) {
  ULONGLONG seconds = 0;
  HRESULT hr = gate->lpVtbl->SetThreshold(gate, &threshold);
  if (SUCCEEDED(hr)) hr = gate->lpVtbl->GetElapsedSeconds(gate, &seconds);
  if (SUCCEEDED(hr)) hr = gate->lpVtbl->SetDropAll(gate, 0);
  return IsEqualGUID(&IID_ISilenceGateControl, &CLSID_TenvoraFilter) ? E_FAIL : hr;
}
