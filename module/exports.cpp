// The module's exports, by plain name, over its class table. Compiled into the module alone.
#include "com/module.h"
#include "com/registration.h"
#include "module/classes.h"

using tenvora::moduleFactoryTable;

extern "C" {

// Windows uses the third argument to tell FreeLibrary from process exit; it is left unnamed and
// not passed on, so ModuleMain sees the reason alone.
MODULE_EXPORT BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
  return tenvora::ModuleMain(moduleFactoryTable, instance, reason);
}

MODULE_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  return tenvora::GetClassObject(moduleFactoryTable, clsid, iid, out);
}

MODULE_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow() { return tenvora::CanUnloadNow(); }
}

extern "C" {

// Registering and unregistering walk the same table through one function and differ in the last
// flag alone.
MODULE_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer() {
  return tenvora::UpdateRegistration(moduleFactoryTable, tenvora::moduleHandle, TRUE);
}

MODULE_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer() {
  return tenvora::UpdateRegistration(moduleFactoryTable, tenvora::moduleHandle, FALSE);
}
}
