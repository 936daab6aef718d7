// The module's class table. A row with a setup record is a filter that the mapper lists; the
// property page is a class only.
#include "module/classes.h"

#include "gate/silence_gate_filter.h"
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

const FactoryEntry rows[] = {
    {u"Tenvora Filter", &CLSID_TenvoraFilter, SilenceGateFilter::Create, nullptr, &gateFilterSetup},
#if defined(TENVORA_PROPERTY_PAGE)
    {u"Tenvora Filter Properties", &CLSID_TenvoraFilterPage, SilenceGatePage::Create,
     SilenceGatePage::Init, nullptr},
#endif
};

}  // namespace

const FactoryTable moduleFactoryTable = {rows, LONG(sizeof rows / sizeof rows[0]),
                                         RegisterTableFilters};

}  // namespace tenvora
