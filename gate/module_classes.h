// The module's classes beside the factory table: the filter's registration with the filter
// mapper, for the module's registration and for tests that check it.
#pragma once

#include "framework/filter_registration.h"

namespace tenvora {

extern const FilterSetupRecord gateFilterSetup;

}  // namespace tenvora
