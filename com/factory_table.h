// The classes a module serves, as data: one FactoryEntry row per class. DllGetClassObject,
// DllMain and self-registration all walk the same table.
#pragma once

#include "com/com_object.h"

namespace tenvora {

// Makes a new object with refCount 0, answered as its non-delegating IUnknown. On failure it
// answers null and may store a failure code through `hr`.
using CreateRoutine = ComObject* (*)(IUnknown* outer, HRESULT* hr);
// Called at process attach (TRUE) and detach (FALSE).
using InitRoutine = void (*)(BOOL loading, const CLSID* clsid);

// A filter's registration data for the filter mapper (framework/filter_registration.h). Only
// a pointer appears here, so com/ stays free of the media declarations.
struct FilterSetupRecord;
struct FactoryTable;

struct FactoryEntry {
  const WCHAR* name;
  const CLSID* clsid;
  CreateRoutine create;
  InitRoutine init;                // or null
  const FilterSetupRecord* setup;  // or null: the class is no filter the mapper lists
};

// Registers (TRUE) or unregisters (FALSE) with the filter mapper every row that has a setup
// record: the framework's RegisterTableFilters, named by the table because com/ cannot call
// the mapper itself.
using MapperRegistration = HRESULT (*)(const FactoryTable& table, BOOL registering);

struct FactoryTable {
  const FactoryEntry* rows;
  LONG rowCount;
  MapperRegistration registerFilters;  // or null: no row is a filter
};

}  // namespace tenvora
