// SilenceGateFilter: the module's one filter, "Tenvora Filter". An in-place transform filter
// that accepts wave-format PCM or extensible audio of 8, 16 or 24 bits in one or two channels
// and passes each sample downstream unchanged or drops it, as its gate decides. It never
// alters a sample's data, times or length.
//
// Threads: TransformInPlace runs on the upstream streaming thread under the streaming lock;
// the type checks and OnSetMediaType on the connecting thread (QueryAccept under no lock); the
// control interface on any thread, taking no lock.
#pragma once

#include <atomic>

#include "framework/in_place_filter.h"
#include "gate/gate_state.h"
#include "gate/settings_record.h"
#include "platform/persist.h"
#include "platform/property_page.h"
#include "tenvora/silence_gate.h"

namespace tenvora {

class SilenceGateFilter : public InPlaceFilterBase,
                          public ForwardingFace<ISilenceGateControl, SilenceGateFilter>,
                          public ForwardingFace<ISilenceGateSettings, SilenceGateFilter>,
                          public ForwardingFace<IPersistStream, SilenceGateFilter>,
                          public ForwardingFace<IPersistPropertyBag, SilenceGateFilter>,
                          public ForwardingFace<ISpecifyPropertyPages, SilenceGateFilter> {
 public:
  // The factory table's creation routine: a new filter with its gate open and no reference
  // taken, or null with E_OUTOFMEMORY through `hr`.
  static ComObject* Create(IUnknown* outer, HRESULT* hr);

  // Adds ISilenceGateControl, ISilenceGateSettings, IPersistStream and IPersistPropertyBag,
  // and where the module has the page (TENVORA_PROPERTY_PAGE) ISpecifyPropertyPages.
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // Audio, FORMAT_WaveFormatEx with at least the 16 bytes read of the format block, PCM or
  // extensible, 8/16/24 bits, 1 or 2 channels; VFW_E_TYPE_NOT_ACCEPTED otherwise. An accepted
  // type resets the passed-byte count.
  HRESULT ValidateInputType(const AM_MEDIA_TYPE* type) override;
  // Captures the format, and asks for the input to be reconnected when an output type
  // different from the input's is set. Always S_OK.
  HRESULT OnSetMediaType(PIN_DIRECTION direction, const AM_MEDIA_TYPE* type) override;
  // A sample brought an accepted new type: the gate measures and counts in its format from
  // that sample on.
  void OnReceivedMediaType(const AM_MEDIA_TYPE* type) override;
  // The gate's decision on the sample: S_OK deliver, S_FALSE drop.
  HRESULT TransformInPlace(IMediaSample* sample) override;
  const FilterSetupRecord* SetupData() override { return nullptr; }

  // ISilenceGateControl.
  HRESULT STDMETHODCALLTYPE SetThreshold(LONG* threshold) override;
  HRESULT STDMETHODCALLTYPE SetDropAll(LONG dropAll) override;
  HRESULT STDMETHODCALLTYPE GetElapsedSeconds(ULONGLONG* seconds) override;

  // ISilenceGateSettings (silence_gate_settings.cpp): the gate read without a lock.
  HRESULT STDMETHODCALLTYPE GetThreshold(LONG* threshold) override;
  HRESULT STDMETHODCALLTYPE GetDropAll(LONG* dropAll) override;
  HRESULT STDMETHODCALLTYPE GetGateOpen(LONG* open) override;
  HRESULT STDMETHODCALLTYPE GetOpeningPeaks(LONG* first, LONG* second) override;
  HRESULT STDMETHODCALLTYPE GetPassedBytes(ULONGLONG* bytes) override;
  HRESULT STDMETHODCALLTYPE GetPassedSeconds(ULONGLONG* seconds) override;
  HRESULT STDMETHODCALLTYPE GetFormat(LONG* samplesPerSecond, LONG* channels,
                                      LONG* bitsPerSample) override;

  // IPersist, for the filter face and both persistence faces.
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;
  // IPersistStream: the settings as a versioned little-endian record (settingsRecordSize
  // bytes). A record of an unknown version or cut short is refused and changes nothing.
  HRESULT STDMETHODCALLTYPE IsDirty() override;
  HRESULT STDMETHODCALLTYPE Load(IStream* stream) override;
  HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clearDirty) override;
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override;
  // IPersistPropertyBag: "Threshold" and "DropAll" as 32-bit integers.
  HRESULT STDMETHODCALLTYPE InitNew() override;
  HRESULT STDMETHODCALLTYPE Load(IPropertyBag* bag, IErrorLog* log) override;
  HRESULT STDMETHODCALLTYPE Save(IPropertyBag* bag, BOOL clearDirty,
                                 BOOL saveAllProperties) override;

  // ISpecifyPropertyPages: the one page, CLSID_TenvoraFilterPage.
  HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) override;

  // The saved record: version, threshold, drop-all, each 32 bits little-endian.
  static constexpr ULONG settingsRecordSize = gateSettingsRecordSize;
  static constexpr uint32_t settingsRecordVersion = gateSettingsRecordVersion;

  const GateState& Gate() const { return gate; }

 private:
  explicit SilenceGateFilter(IUnknown* outer);

  GateState gate;
  // Settings changed since they were last saved or loaded.
  std::atomic<bool> dirty{false};
};

}  // namespace tenvora
