// The classes a module serves, as data: one FactoryEntry row per class. DllGetClassObject,
// DllMain and self-registration all walk the same table.
#pragma once

#include "com/com_object.h"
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

// Makes a new object with refCount 0, answered as its non-delegating IUnknown. On failure it
// answers null and may store a failure code through `hr`.
using CreateRoutine = ComObject* (*)(IUnknown* outer, HRESULT* hr);
// Called at process attach (TRUE) and detach (FALSE).
using InitRoutine = void (*)(BOOL loading, const CLSID* clsid);

struct FactoryEntry {
  const WCHAR* name;
  const CLSID* clsid;
  CreateRoutine create;
  InitRoutine init;                // or null
  const FilterSetupRecord* setup;  // or null: not registered with the filter mapper
};

struct FactoryTable {
  const FactoryEntry* rows;
  LONG rowCount;
};

// The module's own classes, listed in one place beside the classes themselves.
extern const FactoryTable moduleFactoryTable;

}  // namespace tenvora
