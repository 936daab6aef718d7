/* The public header as a C application on Windows sees it, with the platform SDK. */
#include <tenvora/silence_gate.h>

/* In C an interface pointer leads to a table of function pointers, so each call names lpVtbl and
   passes the interface again as its first argument. A call is made only while hr holds a success
   code, so the first failure is the one returned. */
HRESULT ArmGate(ISilenceGateControl* gate, LONG threshold) {
  ULONGLONG seconds = 0;
  HRESULT hr = gate->lpVtbl->SetThreshold(gate, &threshold);
  if (SUCCEEDED(hr)) hr = gate->lpVtbl->GetElapsedSeconds(gate, &seconds);
  if (SUCCEEDED(hr)) hr = gate->lpVtbl->SetDropAll(gate, 0);
  /* The C form of IsEqualGUID takes addresses. The two identifiers differ, so hr is returned. */
  return IsEqualGUID(&IID_ISilenceGateControl, &CLSID_TenvoraFilter) ? E_FAIL : hr;
}

/* The caller's threshold is filled first and the peaks fourth, so a failure in between skips the
   call that would fill first and second. */
HRESULT ReadStatus(ISilenceGateSettings* settings, LONG* threshold, LONG* first, LONG* second) {
  LONG rate = 0, channels = 0, bits = 0, open = 0, dropAll = 0;
  ULONGLONG bytes = 0, seconds = 0;
  HRESULT hr = settings->lpVtbl->GetThreshold(settings, threshold);
  if (SUCCEEDED(hr)) hr = settings->lpVtbl->GetDropAll(settings, &dropAll);
  if (SUCCEEDED(hr)) hr = settings->lpVtbl->GetGateOpen(settings, &open);
  if (SUCCEEDED(hr)) hr = settings->lpVtbl->GetOpeningPeaks(settings, first, second);
  if (SUCCEEDED(hr)) hr = settings->lpVtbl->GetPassedBytes(settings, &bytes);
  if (SUCCEEDED(hr)) hr = settings->lpVtbl->GetPassedSeconds(settings, &seconds);
  if (SUCCEEDED(hr)) hr = settings->lpVtbl->GetFormat(settings, &rate, &channels, &bits);
  return IsEqualGUID(&IID_ISilenceGateSettings, &CLSID_TenvoraFilterPage) ? E_FAIL : hr;
}

HRESULT ReadStatusAtOnce(ISilenceGateStatus* status, ULONGLONG* bytes) {
  TenvoraGateStatus now;
  HRESULT hr = status->lpVtbl->GetStatus(status, &now);
  *bytes = now.passedBytes;
  return IsEqualGUID(&IID_ISilenceGateStatus, &IID_ISilenceGateSettings) ? E_FAIL : hr;
}

/* The transform's class and the GUIDs of its attributes: distinct, and usable as a C
   application passes them (by address, as REFGUID is in C). */
int TransformIdentifiersDiffer(void) {
  const GUID* ids[] = {&CLSID_TenvoraAudioTransform, &TENVORA_SAMPLE_GATE_OPENED,
                       &TENVORA_TRANSFORM_THRESHOLD, &TENVORA_TRANSFORM_DROP_ALL,
                       &CLSID_TenvoraFilter};
  int i, j;
  for (i = 0; i < 5; ++i) {
    for (j = i + 1; j < 5; ++j) {
      if (IsEqualGUID(ids[i], ids[j])) return 0;
    }
  }
  return 1;
}
