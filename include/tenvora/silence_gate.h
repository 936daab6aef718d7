/* Tenvora: the application interface of the Tenvora Filter (Tenvora.ax).
 *
 * The filter drops the quiet lead-in of a PCM audio stream (8, 16 or 24 bits, one or two
 * channels). While its gate is closed every sample whose peak stays below the threshold on both
 * measured channels is dropped; the first sample that reaches the threshold opens the gate and
 * is passed, and the graph receives EC_GATE_OPENED with the two peaks as its parameters. A new
 * filter has threshold 0 and an open gate.
 *
 *   ISilenceGateControl* gate;
 *   filter->QueryInterface(IID_ISilenceGateControl, (void**)&gate);
 *   LONG threshold = 500;           // a peak in the stream's own sample units
 *   gate->SetThreshold(&threshold); // closes the gate until a sample reaches 500
 *
 * All three control methods answer S_FALSE for success and E_POINTER for a null pointer; they
 * may be called from any thread at any time.
 *
 * Usable from C and C++. On Windows the header brings what it needs from the platform SDK;
 * inside the Tenvora sources it uses the project's own platform declarations.
 */
#ifndef TENVORA_SILENCE_GATE_H
#define TENVORA_SILENCE_GATE_H

#if defined(TENVORA_PLATFORM_DECLARATIONS)
/* Built within Tenvora: the project's own declarations stand in for the SDK. */
#include "platform/com.h"
#elif defined(_WIN32)
#include <unknwn.h>
#else
#error "tenvora/silence_gate.h needs the Windows platform SDK"
#endif

/* Sent to the graph when the gate opens: parameter 1 is the opening sample's first peak,
   parameter 2 its second peak (the same value for mono). EC_USER + 2. */
#define EC_GATE_OPENED 0x8002

/* The filter's class, registered as "Tenvora Filter". */
static const CLSID CLSID_TenvoraFilter = {
    0x865D7F6C, 0x8E60, 0x4A0D, {0xB9, 0x40, 0x5F, 0x3A, 0x08, 0x87, 0x4E, 0xBA}};

/* {45DE09C4-9E48-419C-A052-E6A6C9077609} */
static const IID IID_ISilenceGateControl = {
    0x45DE09C4, 0x9E48, 0x419C, {0xA0, 0x52, 0xE6, 0xA6, 0xC9, 0x07, 0x76, 0x09}};

#if defined(__cplusplus) && !defined(CINTERFACE)

struct ISilenceGateControl : public IUnknown {
  /* The threshold becomes *threshold; 0 opens the gate, any other value closes it. The
     passed-byte count starts again from 0. */
  virtual HRESULT STDMETHODCALLTYPE SetThreshold(LONG* threshold) = 0;
  /* 1 drops every sample from now on; any other value ends that mode. */
  virtual HRESULT STDMETHODCALLTYPE SetDropAll(LONG dropAll) = 0;
  /* Whole seconds of audio passed since the last reset of the count (0 before a format is
     known). */
  virtual HRESULT STDMETHODCALLTYPE GetElapsedSeconds(ULONGLONG* seconds) = 0;
};

#else

typedef struct ISilenceGateControl ISilenceGateControl;

typedef struct ISilenceGateControlVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(ISilenceGateControl* self, REFIID riid, void** out);
  ULONG(STDMETHODCALLTYPE* AddRef)(ISilenceGateControl* self);
  ULONG(STDMETHODCALLTYPE* Release)(ISilenceGateControl* self);
  HRESULT(STDMETHODCALLTYPE* SetThreshold)(ISilenceGateControl* self, LONG* threshold);
  HRESULT(STDMETHODCALLTYPE* SetDropAll)(ISilenceGateControl* self, LONG dropAll);
  HRESULT(STDMETHODCALLTYPE* GetElapsedSeconds)(ISilenceGateControl* self, ULONGLONG* seconds);
} ISilenceGateControlVtbl;

struct ISilenceGateControl {
  const ISilenceGateControlVtbl* lpVtbl;
};

#endif

#endif /* TENVORA_SILENCE_GATE_H */
