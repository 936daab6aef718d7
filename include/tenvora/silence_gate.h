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
 * ISilenceGateSettings reads what the filter is set to and what its gate did: the threshold,
 * drop-all, whether the gate is open, the peaks of the sample that opened it, the bytes and
 * seconds passed, and the format measured. Its methods answer S_OK (S_FALSE where a value is not
 * known yet, with zeros written) and E_POINTER for a null pointer, from any thread at any time;
 * each value is read whole, and a reading taken after a control call returns sees its change.
 * A gate seen open from any thread has its opening sample's peaks and bytes counted already.
 * GetFormat answers S_FALSE and zeros again once the input is disconnected.
 *
 * ISilenceGateStatus reads the same values at one moment, in one call, while the stream runs:
 *
 *   TenvoraGateStatus status;
 *   gateStatus->GetStatus(&status);  // open, peaks, bytes and seconds of the same moment
 *
 * Each single reading of ISilenceGateSettings agrees with a status taken at its moment.
 *
 * The filter saves its settings (threshold, drop-all) with the graph through IPersistStream,
 * or by name ("Threshold", "DropAll") through IPersistPropertyBag. A bag's values are read as
 * the platform coerces a variant to a 32-bit integer (VariantChangeType: a boolean TRUE is -1,
 * the string "250" is 250, 2.5 rounds to 2) and every variant the bag hands over is freed.
 * Both paths hold the same rules: drop-all is saved as 0 or 1, and any other value is refused
 * (the stream with STG_E_INVALIDHEADER, the bag with E_INVALIDARG); a property the bag cannot
 * read or coerce fails the load with the bag's or the coercion's code. A refused load changes
 * nothing. A property the bag does not hold (it answers E_INVALIDARG or
 * HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) keeps its value. On Windows it names its
 * property page, CLSID_TenvoraFilterPage, through ISpecifyPropertyPages.
 *
 * Usable from C and C++. The header builds on one of two sets of declarations of the
 * platform's interfaces: by default the platform SDK's (<unknwn.h>), or, with
 * TENVORA_PLATFORM_DECLARATIONS defined, Tenvora's own (platform/com.h, C++ only), which the
 * Tenvora sources use and the developer kit ships in include/platform/ for applications.
 */
#ifndef TENVORA_SILENCE_GATE_H
#define TENVORA_SILENCE_GATE_H

#if defined(TENVORA_PLATFORM_DECLARATIONS)
/* Tenvora's own declarations (its sources, or an application with the kit's) stand in for the
 * SDK. */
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

/* {CCE9564A-5DC0-4562-89CA-5287D57C1B5E} */
static const IID IID_ISilenceGateSettings = {
    0xCCE9564A, 0x5DC0, 0x4562, {0x89, 0xCA, 0x52, 0x87, 0xD5, 0x7C, 0x1B, 0x5E}};

/* {1E8E660F-6A5F-4BD2-A3A5-E5F0C937D081} */
static const IID IID_ISilenceGateStatus = {
    0x1E8E660F, 0x6A5F, 0x4BD2, {0xA3, 0xA5, 0xE5, 0xF0, 0xC9, 0x37, 0xD0, 0x81}};

/* The gate at one moment, as ISilenceGateStatus::GetStatus writes it. */
typedef struct TenvoraGateStatus {
  LONG threshold;  /* the threshold last set */
  LONG dropAll;    /* 1 while every sample is dropped, else 0 */
  LONG open;       /* 1 while the gate is open, else 0 */
  LONG peaksKnown; /* 1 when a sample opened the gate since the threshold was set, else 0 */
  LONG firstPeak;  /* that sample's two peaks (zeros while peaksKnown is 0) */
  LONG secondPeak;
  ULONGLONG passedBytes;   /* bytes passed since the count was last reset */
  ULONGLONG passedSeconds; /* whole seconds those bytes play (0 before a format is known) */
} TenvoraGateStatus;

/* The filter's property page, registered as "Tenvora Filter Properties" (Windows only). */
static const CLSID CLSID_TenvoraFilterPage = {
    0x7A8E21E8, 0xB48F, 0x4146, {0xA1, 0xB0, 0xDE, 0xBE, 0x23, 0x00, 0xB6, 0x20}};

/* The same gate for Media Foundation: a synchronous audio transform (IMFTransform, one input
   and one output stream, PCM of 8, 16 or 24 bits in one or two channels, the output type the
   input type), registered as "Tenvora Audio Transform" in the audio-effect category. It answers
   ISilenceGateControl, ISilenceGateSettings, ISilenceGateStatus and IPersistStream with the
   filter's meaning; it hands back the samples it passes (it provides its output samples) and
   consumes those it drops. */
static const CLSID CLSID_TenvoraAudioTransform = {
    0xA7C3E5A6, 0x8A21, 0x4075, {0x91, 0xA3, 0x8E, 0xE4, 0x80, 0x50, 0xB0, 0x94}};

/* A UINT64 attribute of the first sample the transform passes after its gate opened: the
   opening sample's first peak in the high 32 bits, its second peak in the low 32 bits. */
static const GUID TENVORA_SAMPLE_GATE_OPENED = {
    0xA110C850, 0x1FD0, 0x4929, {0xB6, 0x78, 0xB1, 0x71, 0x2F, 0x86, 0x72, 0xD0}};

/* The transform's settings in its own attribute store (IMFTransform::GetAttributes), where
   Media Foundation tools read and write an effect's settings: UINT32 items, always present,
   that are the settings ISilenceGateControl sets and IPersistStream saves. Reading one gives
   the value of that moment; writing one sets it as the control interface does (allowed at any
   time, also while streaming), except that writing the value it holds changes nothing. Only
   a UINT32 is taken (MF_E_INVALIDTYPE), a drop-all only 0 or 1 (E_INVALIDARG), and neither can
   be deleted (E_INVALIDARG; DeleteAllItems deletes every other item). The store answers
   QueryInterface as the transform does: it is the transform's IMFAttributes. */
/* The threshold, the 32 bits of the LONG SetThreshold takes. */
static const GUID TENVORA_TRANSFORM_THRESHOLD = {
    0xB9D1DBAC, 0xFF72, 0x46E8, {0xB4, 0x4D, 0xC3, 0x90, 0x34, 0xB0, 0xF7, 0x21}};
/* Drop-all: 1 while every sample is dropped, else 0. */
static const GUID TENVORA_TRANSFORM_DROP_ALL = {
    0x8E0ED278, 0xF6B7, 0x4447, {0x99, 0x12, 0x47, 0x48, 0x53, 0x9D, 0xF8, 0xAA}};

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

struct ISilenceGateSettings : public IUnknown {
  /* The threshold last set (0: the gate opens by itself). */
  virtual HRESULT STDMETHODCALLTYPE GetThreshold(LONG* threshold) = 0;
  /* 1 while every sample is dropped, else 0. */
  virtual HRESULT STDMETHODCALLTYPE GetDropAll(LONG* dropAll) = 0;
  /* 1 while the gate is open, else 0. */
  virtual HRESULT STDMETHODCALLTYPE GetGateOpen(LONG* open) = 0;
  /* The two peaks of the sample that opened the gate; S_FALSE and zeros while no sample has
     opened it since the threshold was set. */
  virtual HRESULT STDMETHODCALLTYPE GetOpeningPeaks(LONG* first, LONG* second) = 0;
  /* Bytes passed since the count was last reset. */
  virtual HRESULT STDMETHODCALLTYPE GetPassedBytes(ULONGLONG* bytes) = 0;
  /* Whole seconds of audio passed since then (0 before a format is known). */
  virtual HRESULT STDMETHODCALLTYPE GetPassedSeconds(ULONGLONG* seconds) = 0;
  /* The format the gate measures; S_FALSE and zeros before one is connected. */
  virtual HRESULT STDMETHODCALLTYPE GetFormat(LONG* samplesPerSecond, LONG* channels,
                                              LONG* bitsPerSample) = 0;
};

struct ISilenceGateStatus : public IUnknown {
  /* Every field of *status read at one moment; S_OK, E_POINTER for a null pointer. */
  virtual HRESULT STDMETHODCALLTYPE GetStatus(TenvoraGateStatus* status) = 0;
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

typedef struct ISilenceGateSettings ISilenceGateSettings;

typedef struct ISilenceGateSettingsVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(ISilenceGateSettings* self, REFIID riid, void** out);
  ULONG(STDMETHODCALLTYPE* AddRef)(ISilenceGateSettings* self);
  ULONG(STDMETHODCALLTYPE* Release)(ISilenceGateSettings* self);
  HRESULT(STDMETHODCALLTYPE* GetThreshold)(ISilenceGateSettings* self, LONG* threshold);
  HRESULT(STDMETHODCALLTYPE* GetDropAll)(ISilenceGateSettings* self, LONG* dropAll);
  HRESULT(STDMETHODCALLTYPE* GetGateOpen)(ISilenceGateSettings* self, LONG* open);
  HRESULT(STDMETHODCALLTYPE* GetOpeningPeaks)
  (ISilenceGateSettings* self, LONG* first, LONG* second);
  HRESULT(STDMETHODCALLTYPE* GetPassedBytes)(ISilenceGateSettings* self, ULONGLONG* bytes);
  HRESULT(STDMETHODCALLTYPE* GetPassedSeconds)(ISilenceGateSettings* self, ULONGLONG* seconds);
  HRESULT(STDMETHODCALLTYPE* GetFormat)
  (ISilenceGateSettings* self, LONG* samplesPerSecond, LONG* channels, LONG* bitsPerSample);
} ISilenceGateSettingsVtbl;

struct ISilenceGateSettings {
  const ISilenceGateSettingsVtbl* lpVtbl;
};

typedef struct ISilenceGateStatus ISilenceGateStatus;

typedef struct ISilenceGateStatusVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(ISilenceGateStatus* self, REFIID riid, void** out);
  ULONG(STDMETHODCALLTYPE* AddRef)(ISilenceGateStatus* self);
  ULONG(STDMETHODCALLTYPE* Release)(ISilenceGateStatus* self);
  HRESULT(STDMETHODCALLTYPE* GetStatus)(ISilenceGateStatus* self, TenvoraGateStatus* status);
} ISilenceGateStatusVtbl;

struct ISilenceGateStatus {
  const ISilenceGateStatusVtbl* lpVtbl;
};

#endif

#endif /* TENVORA_SILENCE_GATE_H */
