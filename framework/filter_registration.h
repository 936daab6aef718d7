// A filter's registration with the platform's filter mapper: the setup record that describes
// it (name, merit, pins and their types), and the calls that write and remove it through
// IFilterMapper2 or the older IFilterMapper. DllRegisterServer reaches them through the
// factory table (the rows with a setup record); IAMovieSetup through FilterBase.
//
// Unregistering first, then registering again, every call answers the first failure; a filter
// the mapper does not know (HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) counts as success. All
// run on the caller's thread and take no lock.
#pragma once

#include "com/factory_table.h"
#include "platform/media.h"

namespace tenvora {

// The filter-mapper registration data of one filter.
struct FilterSetupRecord {
  const CLSID* clsid;
  const WCHAR* name;
  DWORD merit;
  ULONG pinCount;
  const REGFILTERPINS* pins;
};

// Unregisters the filter and, when registering, registers it again. S_FALSE without a record.
HRESULT RegisterWithMapper2(const FilterSetupRecord* setup, IFilterMapper2* mapper,
                            BOOL registering);
HRESULT RegisterWithMapper(const FilterSetupRecord* setup, IFilterMapper* mapper, BOOL registering);

// The setup record of every row of `table` that has one, in table order, with the platform's
// mapper (IFilterMapper2, else IFilterMapper) and COM initialised for the call: the module's
// registration. The first failure ends the walk; rows without a record are passed over.
HRESULT RegisterTableFilters(const FactoryTable& table, BOOL registering);

// One record through the older IFilterMapper only, as IAMovieSetup registers. S_FALSE without
// a record.
HRESULT RegisterSetupData(const FilterSetupRecord* setup, BOOL registering);

}  // namespace tenvora
