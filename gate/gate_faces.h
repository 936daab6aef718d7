// GateFaces: what every object that carries a gate (the filter, the transform) answers
// alike, written once: ISilenceGateControl, ISilenceGateSettings and ISilenceGateStatus read
// and set the gate without a lock, from any thread, and IPersistStream saves and loads its
// settings as the one record of gate/settings_record.h. The owner, a ComObject, answers
// IPersist::GetClassID and hands the faces out from its NonDelegatingQueryInterface.
#pragma once

#include <atomic>

#include "com/com_object.h"
#include "gate/gate_state.h"
#include "gate/settings_record.h"
#include "platform/persist.h"
#include "tenvora/silence_gate.h"

namespace tenvora {

template <class Owner>
class GateFaces : public ForwardingFace<ISilenceGateControl, Owner>,
                  public ForwardingFace<ISilenceGateSettings, Owner>,
                  public ForwardingFace<ISilenceGateStatus, Owner>,
                  public ForwardingFace<IPersistStream, Owner> {
 public:
  // Hands out the face that `iid` names among these; E_NOINTERFACE for any other.
  HRESULT QueryGateFace(REFIID iid, void** out) {
    if (iid == IID_ISilenceGateControl) {
      return ReturnInterface(static_cast<ISilenceGateControl*>(this), out);
    }
    if (iid == IID_ISilenceGateSettings) {
      return ReturnInterface(static_cast<ISilenceGateSettings*>(this), out);
    }
    if (iid == IID_ISilenceGateStatus) {
      return ReturnInterface(static_cast<ISilenceGateStatus*>(this), out);
    }
    if (iid == IID_IPersistStream) return ReturnInterface(static_cast<IPersistStream*>(this), out);
    return E_NOINTERFACE;
  }

  // ISilenceGateControl: S_FALSE for success, as the interface has it.
  HRESULT STDMETHODCALLTYPE SetThreshold(LONG* threshold) override {
    if (threshold == nullptr) return E_POINTER;
    gate.SetThreshold(*threshold);
    dirty.store(true);
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE SetDropAll(LONG dropAll) override {
    gate.SetDropAll(dropAll);
    dirty.store(true);
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE GetElapsedSeconds(ULONGLONG* seconds) override {
    if (seconds == nullptr) return E_POINTER;
    *seconds = gate.ElapsedSeconds();
    return S_FALSE;
  }

  // ISilenceGateSettings.
  HRESULT STDMETHODCALLTYPE GetThreshold(LONG* threshold) override {
    if (threshold == nullptr) return E_POINTER;
    *threshold = gate.Threshold();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDropAll(LONG* dropAll) override {
    if (dropAll == nullptr) return E_POINTER;
    *dropAll = gate.IsDroppingAll() ? 1 : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetGateOpen(LONG* open) override {
    if (open == nullptr) return E_POINTER;
    *open = gate.IsOpen() ? 1 : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetOpeningPeaks(LONG* first, LONG* second) override {
    if (first == nullptr || second == nullptr) return E_POINTER;
    int32_t a = 0, b = 0;
    const bool opened = gate.OpeningPeaks(&a, &b);
    *first = a;
    *second = b;
    return opened ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE GetPassedBytes(ULONGLONG* bytes) override {
    if (bytes == nullptr) return E_POINTER;
    *bytes = gate.PassedBytes();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPassedSeconds(ULONGLONG* seconds) override {
    if (seconds == nullptr) return E_POINTER;
    *seconds = gate.ElapsedSeconds();
    return S_OK;
  }
  // S_FALSE with zeros while no format is known.
  HRESULT STDMETHODCALLTYPE GetFormat(LONG* samplesPerSecond, LONG* channels,
                                      LONG* bitsPerSample) override {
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

  // ISilenceGateStatus: the gate's fields of one moment.
  HRESULT STDMETHODCALLTYPE GetStatus(TenvoraGateStatus* status) override {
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

  // IPersistStream: a record of an unknown version, cut short or out of range is refused and
  // changes nothing.
  HRESULT STDMETHODCALLTYPE IsDirty() override { return dirty.load() ? S_OK : S_FALSE; }
  HRESULT STDMETHODCALLTYPE Load(IStream* stream) override {
    const HRESULT hr = LoadGateSettings(stream, gate);
    if (hr == S_OK) dirty.store(false);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clearDirty) override {
    const HRESULT hr = SaveGateSettings(stream, gate);
    if (hr == S_OK && clearDirty) dirty.store(false);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override {
    if (size == nullptr) return E_POINTER;
    size->QuadPart = gateSettingsRecordSize;
    return S_OK;
  }

 protected:
  GateState gate;
  // Settings changed since they were last saved or loaded.
  std::atomic<bool> dirty{false};
};

}  // namespace tenvora
