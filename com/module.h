// Module-wide state and the logic behind the module's exports, over any factory table so
// tests can serve classes of their own. The exports themselves (module/exports.cpp) apply it
// to the module's class table.
#pragma once

#include "com/factory_table.h"
#include "platform/win32.h"

namespace tenvora {

// Balance of IClassFactory::LockServer calls.
extern std::atomic<LONG> serverLockCount;
// The module's own instance, remembered at process attach.
extern HINSTANCE moduleHandle;

// DllMain: process attach disables thread notifications, remembers the instance and runs the
// init routines with TRUE; detach runs them with FALSE. TRUE for every reason.
BOOL ModuleMain(const FactoryTable& table, HINSTANCE instance, DWORD reason);
// Calls every row's init routine, in table order, that is set.
void RunInitRoutines(const FactoryTable& table, BOOL loading);
// DllGetClassObject: E_POINTER, then E_NOINTERFACE for anything but IID_IUnknown and
// IID_IClassFactory, then CLASS_E_CLASSNOTAVAILABLE, E_OUTOFMEMORY; a factory with one
// reference on success. `out` holds null after every failure but E_POINTER.
HRESULT GetClassObject(const FactoryTable& table, REFCLSID clsid, REFIID iid, void** out);
// DllCanUnloadNow: S_FALSE while the lock balance is positive or any object lives.
HRESULT CanUnloadNow();

}  // namespace tenvora
