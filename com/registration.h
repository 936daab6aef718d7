// Self-registration: the COM class keys of every factory-table row under HKEY_CLASSES_ROOT,
// and the filter mapper's registration of every row with a setup record.
//
//   CLSID\{class id}                     (default) = the row's name
//   CLSID\{class id}\InprocServer32      (default) = the module's path
//                                        ThreadingModel = "Both"
//
// Registering writes the class keys first and the mapper's registrations second; unregistering
// removes the mapper's registrations first and the class keys only when that succeeded. A Win32
// error e is answered as HRESULT_FROM_WIN32(e). Runs on the caller's thread and takes no lock.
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
}  // namespace tenvora
