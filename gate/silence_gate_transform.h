// SilenceGateTransform: the gate for Media Foundation, "Tenvora Audio Transform". A
// synchronous transform with one input and one output stream (ids 0), over the same gate as
// the filter: PCM (MFAudioFormat_PCM) of 8, 16 or 24 bits in one or two channels, the output
// type the input type. A sample the gate passes is handed back as it came (the transform
// provides its output samples: the input sample itself, its bytes, time and duration
// untouched); a sample it drops is consumed and never output, and the next sample passed is
// marked as a discontinuity. The first sample passed after the gate opened carries
// TENVORA_SAMPLE_GATE_OPENED with the two peaks. Its attribute store is a face of its own
// (SettingsAttributes) carrying the gate's settings.
//
//   SetInputType (or SetOutputType) -> ProcessInput -> ProcessOutput until
//   MF_E_TRANSFORM_NEED_MORE_INPUT -> ProcessInput ...
//
// Threads: every IMFTransform method takes the transform's lock, so an application may call
// from any thread. The control and settings interfaces take no lock, as the filter's, nor does
// the attribute store (mfplat.dll's store locks itself).
#pragma once

#include <atomic>

#include "com/com_object.h"
#include "gate/gate_faces.h"
#include "gate/media_foundation_services.h"
#include "gate/silence_gate_transform_attributes.h"
#include "platform/media_foundation.h"
#include "platform/persist.h"
#include "platform/win32.h"
#include "tenvora/silence_gate.h"

namespace tenvora {

class SilenceGateTransform : public ComObject,
                             public ForwardingFace<IMFTransform, SilenceGateTransform>,
                             public GateFaces<SilenceGateTransform>,
                             public SettingsAttributes<SilenceGateTransform> {
 public:
  // The factory table's creation routine, over mfplat.dll's functions: a new transform with
  // its gate open and no reference taken, or null with E_OUTOFMEMORY through `hr`.
  static ComObject* Create(IUnknown* outer, HRESULT* hr);
  // The same over the given functions (tests give their own); `services` must outlive it.
  static ComObject* CreateWith(IUnknown* outer, const MediaFoundationServices& services,
                               HRESULT* hr);

  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // IMFTransform. Wrong stream ids answer MF_E_INVALIDSTREAMNUMBER, null out pointers
  // E_POINTER; what the transform has no use for answers E_NOTIMPL, as the contract allows.
  HRESULT STDMETHODCALLTYPE GetStreamLimits(DWORD* inputMinimum, DWORD* inputMaximum,
                                            DWORD* outputMinimum, DWORD* outputMaximum) override;
  HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* inputs, DWORD* outputs) override;
  HRESULT STDMETHODCALLTYPE GetStreamIDs(DWORD inputCapacity, DWORD* inputIds, DWORD outputCapacity,
                                         DWORD* outputIds) override;
  HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD stream, MFT_INPUT_STREAM_INFO* info) override;
  HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD stream,
                                                MFT_OUTPUT_STREAM_INFO* info) override;
  // The transform's IMFAttributes: a store from mfplat.dll, made at the first call, holding
  // TENVORA_TRANSFORM_THRESHOLD and TENVORA_TRANSFORM_DROP_ALL (the transform is synchronous,
  // so it carries no MF_TRANSFORM_ASYNC); E_NOTIMPL where there is no Media Foundation.
  HRESULT STDMETHODCALLTYPE GetAttributes(IMFAttributes** attributes) override;
  HRESULT STDMETHODCALLTYPE GetInputStreamAttributes(DWORD stream,
                                                     IMFAttributes** attributes) override;
  HRESULT STDMETHODCALLTYPE GetOutputStreamAttributes(DWORD stream,
                                                      IMFAttributes** attributes) override;
  HRESULT STDMETHODCALLTYPE DeleteInputStream(DWORD stream) override;
  HRESULT STDMETHODCALLTYPE AddInputStreams(DWORD count, DWORD* ids) override;
  // Input: with an output type set, a copy of it; else one partial type (audio, PCM).
  // Output: a copy of the input type; MF_E_TRANSFORM_TYPE_NOT_SET before one is set.
  // MF_E_NO_MORE_TYPES past the last.
  HRESULT STDMETHODCALLTYPE GetInputAvailableType(DWORD stream, DWORD index,
                                                  IMFMediaType** type) override;
  HRESULT STDMETHODCALLTYPE GetOutputAvailableType(DWORD stream, DWORD index,
                                                   IMFMediaType** type) override;
  // A complete PCM type the gate takes (a sample rate, and a block alignment, where given,
  // of whole frames) that agrees with the other stream's type where that is set; else
  // MF_E_INVALIDMEDIATYPE. Null clears the type. While a sample waits to be output, only
  // the same format is taken (MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING). A
  // type set captures the gate's format and restarts the passed-byte count.
  HRESULT STDMETHODCALLTYPE SetInputType(DWORD stream, IMFMediaType* type, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE SetOutputType(DWORD stream, IMFMediaType* type, DWORD flags) override;
  // Copies of the types set; MF_E_TRANSFORM_TYPE_NOT_SET before.
  HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD stream, IMFMediaType** type) override;
  HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD stream, IMFMediaType** type) override;
  HRESULT STDMETHODCALLTYPE GetInputStatus(DWORD stream, DWORD* flags) override;
  HRESULT STDMETHODCALLTYPE GetOutputStatus(DWORD* flags) override;
  HRESULT STDMETHODCALLTYPE SetOutputBounds(LONGLONG lower, LONGLONG upper) override;
  HRESULT STDMETHODCALLTYPE ProcessEvent(DWORD stream, IMFMediaEvent* event) override;
  // Flush drops a waiting sample; drain, streaming and stream notifications have nothing to
  // do (no sample is held beyond the next ProcessOutput); a Direct3D manager or a marker
  // E_NOTIMPL.
  HRESULT STDMETHODCALLTYPE ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) override;
  // Both types set (else MF_E_TRANSFORM_TYPE_NOT_SET), no sample waiting (else
  // MF_E_NOTACCEPTING): the gate decides; a passed sample waits for ProcessOutput, a dropped
  // one is released at once.
  HRESULT STDMETHODCALLTYPE ProcessInput(DWORD stream, IMFSample* sample, DWORD flags) override;
  // One buffer, stream 0, with no sample of the caller's (E_INVALIDARG: the transform provides
  // them): the waiting sample, its reference passed to the caller; else
  // MF_E_TRANSFORM_NEED_MORE_INPUT.
  HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD flags, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers,
                                          DWORD* status) override;

  // ISilenceGateControl, ISilenceGateSettings, ISilenceGateStatus and IPersistStream:
  // GateFaces, with the filter's meaning and record.
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;

  ~SilenceGateTransform() override;

 private:
  SilenceGateTransform(IUnknown* outer, const MediaFoundationServices& services);

  // Which stream a type call is about.
  enum class Side { input, output };
  HRESULT SetType(Side side, DWORD stream, IMFMediaType* type, DWORD flags);
  HRESULT CurrentType(Side side, DWORD stream, IMFMediaType** type);
  // A new media type holding `source`'s items.
  HRESULT CopyType(IMFMediaType* source, IMFMediaType** copy);

  const MediaFoundationServices& services;

  // Under `lock`: the types set (counted), the sample waiting to be output (counted),
  // whether a dropped sample comes before it.
  CRITICAL_SECTION lock;
  IMFMediaType* inputType = nullptr;
  IMFMediaType* outputType = nullptr;
  IMFSample* waiting = nullptr;
  bool droppedSinceOutput = false;
};

}  // namespace tenvora
