// The classes a module serves, as data: one FactoryEntry row per class. DllGetClassObject,
// DllMain and self-registration all walk the same table.
#pragma once

#if defined(TENVORA_LAYER_RUNTIME)
#error "runtime/ stands in for the platform and builds on platform/ and kit/ alone, not com/"
#endif

#include "com/com_object.h"

namespace tenvora {

// Makes a new object with refCount 0, answered as its non-delegating IUnknown. On failure it
// answers null and may store a failure code through `hr`.
using CreateRoutine = ComObject* (*)(IUnknown* outer, HRESULT* hr);
// Called at process attach (TRUE) and detach (FALSE).
using InitRoutine = void (*)(BOOL loading, const CLSID* clsid);

struct FactoryEntry {
  const WCHAR* name;
  const CLSID* clsid;
  CreateRoutine create;
  InitRoutine init;  // or null
};

// Registration beyond the class keys, for the module as a whole (a module of filters
// registers them with the filter mapper): called after the class keys are written, and
// before they are removed, which a failure then prevents.
using RegistrationRoutine = HRESULT (*)(BOOL registering);

struct FactoryTable {
  const FactoryEntry* rows;
  LONG rowCount;
  RegistrationRoutine registerMore;  // or null
};

// The module's own classes, listed in one place beside the classes themselves.
extern const FactoryTable moduleFactoryTable;

}  // namespace tenvora
