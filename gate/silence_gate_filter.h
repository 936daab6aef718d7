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
#include "gate/gate_faces.h"
#include "gate/gate_state.h"
#include "gate/settings_record.h"
#include "platform/persist.h"
#include "platform/property_page.h"
#include "tenvora/silence_gate.h"

namespace tenvora {

class SilenceGateFilter : public InPlaceFilterBase,
                          public GateFaces<SilenceGateFilter>,
                          public ForwardingFace<IPersistPropertyBag, SilenceGateFilter>,
                          public ForwardingFace<ISpecifyPropertyPages, SilenceGateFilter> {
 public:
  // The factory table's creation routine: a new filter with its gate open and no reference
  // taken, or null with E_OUTOFMEMORY through `hr`.
  static ComObject* Create(IUnknown* outer, HRESULT* hr);

  // Adds ISilenceGateControl, ISilenceGateSettings, ISilenceGateStatus, IPersistStream and
  // IPersistPropertyBag,
  // and where the module has the page (TENVORA_PROPERTY_PAGE) ISpecifyPropertyPages.
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // Audio, FORMAT_WaveFormatEx with at least the 16 bytes read of the format block, PCM or
  // extensible, 8/16/24 bits, 1 or 2 channels; VFW_E_TYPE_NOT_ACCEPTED otherwise. An accepted
  // type resets the passed-byte count.
  HRESULT ValidateInputType(const AM_MEDIA_TYPE* type) override;
  // Captures the format, and asks for the input to be reconnected when an output type
  // different from the input's is set. Always S_OK.
  HRESULT OnSetMediaType(PIN_DIRECTION direction, const AM_MEDIA_TYPE* type) override;
  // The input disconnected: the format is no longer known.
  HRESULT OnBreakConnect(PIN_DIRECTION direction) override;
  // A sample brought an accepted new type: the gate measures and counts in its format from
  // that sample on.
  void OnReceivedMediaType(const AM_MEDIA_TYPE* type) override;
  // The gate's decision on the sample: S_OK deliver, S_FALSE drop.
  HRESULT TransformInPlace(IMediaSample* sample) override;
  const FilterSetupRecord* SetupData() override { return nullptr; }

  // ISilenceGateControl, ISilenceGateSettings, ISilenceGateStatus and IPersistStream:
  // GateFaces.

  // IPersist, for the filter face and both persistence faces.
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;
  using GateFaces::Load;
  using GateFaces::Save;
  // IPersistPropertyBag: "Threshold" and "DropAll" as 32-bit integers, read as the platform
  // coerces variants, under the stream record's rules.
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
};

}  // namespace tenvora
