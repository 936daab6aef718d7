/*
 * Serves COM classes out of whatever factory table the caller passes in. Attach and detach run the
 * rows' init routines, and a class request is matched to its row by comparing class ids in table
 * order. A handed-out factory is itself a counted object, so it holds the module loaded until it
 * is released.
 */
#include "com/module.h"

#include <new>

#include "com/class_factory.h"

namespace tenvora {

std::atomic<LONG> serverLockCount{0};
HINSTANCE moduleHandle = nullptr;

BOOL ModuleMain(const FactoryTable& table, HINSTANCE instance, DWORD reason) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    moduleHandle = instance;
    RunInitRoutines(table, TRUE);
  } else if (reason == DLL_PROCESS_DETACH) {
    RunInitRoutines(table, FALSE);
  }
  return TRUE;
}

void RunInitRoutines(const FactoryTable& table, BOOL loading) {
  for (LONG i = 0; i < table.rowCount; ++i) {
    const FactoryEntry& row = table.rows[i];
    if (row.init != nullptr) row.init(loading, row.clsid);
  }
}

HRESULT GetClassObject(const FactoryTable& table, REFCLSID clsid, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
  for (LONG i = 0; i < table.rowCount; ++i) {
    if (*table.rows[i].clsid != clsid) continue;
    // The factory keeps a pointer to the row, so the table must outlive it.
    auto* factory = new (std::nothrow) ClassFactory(&table.rows[i]);
    if (factory == nullptr) return E_OUTOFMEMORY;
    *out = static_cast<IClassFactory*>(factory);
    factory->AddRef();
    return S_OK;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CanUnloadNow() {
  // A negative lock balance holds nothing: at -1 with no live object the answer is S_OK.
  return serverLockCount.load() > 0 || liveObjectCount.load() != 0 ? S_FALSE : S_OK;
}

}  // namespace tenvora
