// The module's classes: the factory table that DllGetClassObject serves and DllRegisterServer
// registers, one row per class, and the filter's registration with the filter mapper.
#pragma once

#include "com/factory_table.h"
#include "framework/filter_registration.h"

namespace tenvora {

extern const FactoryTable moduleFactoryTable;
extern const FilterSetupRecord gateFilterSetup;

}  // namespace tenvora
