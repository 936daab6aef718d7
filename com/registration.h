// Self-registration: the COM class keys of every factory-table row under HKEY_CLASSES_ROOT,
// and each row's filter registration with the platform's filter mapper.
//
//   CLSID\{class id}                     (default) = the row's name
//   CLSID\{class id}\InprocServer32      (default) = the module's path
//                                        ThreadingModel = "Both"
//
// Registering writes the class keys first and the filter registration second; unregistering
// removes the filter registration first and the class keys only when that succeeded. A Win32
// error e is answered as 0x80070000 | e. Runs on the caller's thread and takes no lock.
#pragma once

#include "com/factory_table.h"
#include "platform/win32.h"

namespace tenvora {

// Registers (TRUE) or unregisters (FALSE) every row of `table` for the module `module`.
HRESULT UpdateRegistration(const FactoryTable& table, HMODULE module, BOOL registering);
HRESULT UpdateAllClassKeys(const FactoryTable& table, const WCHAR* modulePath, BOOL registering);
HRESULT WriteClassKeys(REFCLSID clsid, const WCHAR* name, const WCHAR* modulePath,
                       const WCHAR* threadingModel, const WCHAR* serverKeyName);
// Always S_OK: what cannot be removed stays.
HRESULT RemoveClassKeys(REFCLSID clsid);
// Deletes `name` under `parent` with everything below it. E_FAIL for an empty name; S_OK when
// there is nothing to delete. A subkey that survives its deletion ends the walk, leaving the
// rest in place.
HRESULT DeleteKeyTree(HKEY parent, const char* name);
// Unregisters the filter and, when registering, registers it again. S_FALSE without a record;
// a filter the mapper does not know (0x80070002) counts as success.
HRESULT RegisterWithMapper2(const FilterSetupRecord* setup, IFilterMapper2* mapper,
                            BOOL registering);
HRESULT RegisterWithMapper(const FilterSetupRecord* setup, IFilterMapper* mapper, BOOL registering);

}  // namespace tenvora
