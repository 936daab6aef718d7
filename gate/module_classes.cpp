// The module's classes: the rows of the factory table that DllGetClassObject serves and
// DllRegisterServer registers, with the filter's registration for the filter mapper.
#include "gate/module_classes.h"

#include "com/factory_table.h"
#include "gate/silence_gate_filter.h"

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

const FactoryEntry rows[] = {
    {u"Tenvora Filter", &CLSID_TenvoraFilter, SilenceGateFilter::Create, nullptr},
};

HRESULT RegisterModuleFilters(BOOL registering) {
  const FilterSetupRecord* const setups[] = {&gateFilterSetup};
  return RegisterFilters(setups, LONG(sizeof setups / sizeof setups[0]), registering);
}

}  // namespace

// One below MERIT_DO_NOT_USE: found by the mapper, never picked by automatic graph building.
const FilterSetupRecord gateFilterSetup = {&CLSID_TenvoraFilter, u"Tenvora Filter",
                                           MERIT_DO_NOT_USE - 1, 2, pins};

const FactoryTable moduleFactoryTable = {rows, LONG(sizeof rows / sizeof rows[0]),
                                         RegisterModuleFilters};

}  // namespace tenvora
