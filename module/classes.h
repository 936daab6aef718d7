// The module's classes: the factory table that DllGetClassObject serves and DllRegisterServer
// registers, one row per class, the filter's registration with the filter mapper and the
// transform's with the transform registry.
#pragma once

#include "com/factory_table.h"
#include "framework/filter_registration.h"
#include "gate/transform_registration.h"

namespace tenvora {

extern const FactoryTable moduleFactoryTable;
extern const FilterSetupRecord gateFilterSetup;
extern const TransformSetupRecord gateTransformSetup;

// The table's registration hook: filters with the mapper, then transforms with the transform
// registry (through `services`); removed the other way round.
HRESULT UpdateModuleRegistration(const FactoryTable& table, const MediaFoundationServices& services,
                                 BOOL registering);

}  // namespace tenvora
