// The class factory that DllGetClassObject hands out: one per request, for one table row.
#pragma once

#include "com/factory_table.h"
#include "kit/com_class.h"

namespace tenvora {

// A live module object (DllCanUnloadNow waits for it) that cannot be aggregated.
class ClassFactory final : public ComClass<Face<IClassFactory, IID_IClassFactory>>,
                           public CountedObject {
 public:
  // `entry` is not owned; it lives as long as the module.
  explicit ClassFactory(const FactoryEntry* entry) : entry(entry) {}
  // Aggregation needs IID_IUnknown (else E_NOINTERFACE, nothing created). The new object is
  // handed out with one reference, the caller's; on any failure `out` holds null.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
  // Adds to or takes from serverLockCount, without bound; S_OK.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

 private:
  const FactoryEntry* const entry;
};

}  // namespace tenvora
