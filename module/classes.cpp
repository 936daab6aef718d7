// The module's class table. A row with a setup record is a filter that the mapper lists; the
// audio transform's row has its record for the transform registry beside it; the property
// page is a class only.
#include "module/classes.h"

#include "gate/silence_gate_filter.h"
#include "gate/silence_gate_transform.h"
#if defined(TENVORA_PROPERTY_PAGE)
#include "gate/silence_gate_page.h"
#endif

namespace tenvora {

namespace {

// Both pins take any audio.
const REGPINTYPES audio = {&MEDIATYPE_Audio, &GUID_NULL};

WCHAR inputName[] = u"Input";
WCHAR outputName[] = u"Output";

const REGFILTERPINS pins[] = {
    {inputName, FALSE, FALSE, FALSE, FALSE, &GUID_NULL, outputName, 1, &audio},
    {outputName, FALSE, TRUE, FALSE, FALSE, &GUID_NULL, inputName, 1, &audio},
};

}  // namespace

// One below MERIT_DO_NOT_USE: found by the mapper, never picked by automatic graph building.
const FilterSetupRecord gateFilterSetup = {&CLSID_TenvoraFilter, u"Tenvora Filter",
                                           MERIT_DO_NOT_USE - 1, 2, pins};

namespace {

// Listed by MFTEnumEx for PCM in and out, the formats it takes.
const MFT_REGISTER_TYPE_INFO transformTypes[] = {{MFMediaType_Audio, MFAudioFormat_PCM}};

}  // namespace

const TransformSetupRecord gateTransformSetup = {&CLSID_TenvoraAudioTransform,
                                                 u"Tenvora Audio Transform",
                                                 &MFT_CATEGORY_AUDIO_EFFECT, 1, transformTypes};

HRESULT UpdateModuleRegistration(const FactoryTable& table, const MediaFoundationServices& services,
                                 BOOL registering) {
  if (registering) {
    const HRESULT hr = RegisterTableFilters(table, TRUE);
    if (FAILED(hr)) return hr;
    return UpdateTransformRegistration(gateTransformSetup, services, TRUE);
  }
  const HRESULT hr = UpdateTransformRegistration(gateTransformSetup, services, FALSE);
  if (FAILED(hr)) return hr;
  return RegisterTableFilters(table, FALSE);
}

namespace {

HRESULT UpdatePlatformRegistration(const FactoryTable& table, BOOL registering) {
  return UpdateModuleRegistration(table, PlatformMediaFoundation(), registering);
}

const FactoryEntry rows[] = {
    {u"Tenvora Filter", &CLSID_TenvoraFilter, SilenceGateFilter::Create, nullptr, &gateFilterSetup},
    {u"Tenvora Audio Transform", &CLSID_TenvoraAudioTransform, SilenceGateTransform::Create,
     nullptr, nullptr},
#if defined(TENVORA_PROPERTY_PAGE)
    {u"Tenvora Filter Properties", &CLSID_TenvoraFilterPage, SilenceGatePage::Create,
     SilenceGatePage::Init, nullptr},
#endif
};

}  // namespace

const FactoryTable moduleFactoryTable = {rows, LONG(sizeof rows / sizeof rows[0]),
                                         UpdatePlatformRegistration};

}  // namespace tenvora
