// A transform's entry in the platform's transform registry (MFTRegister), as the class
// table keeps it beside the row of its class: the class, the name, the category and the
// types it takes and gives (the same list both ways for the gate's transform).
#pragma once

#include "gate/media_foundation_services.h"
#include "platform/media_foundation.h"

namespace tenvora {

struct TransformSetupRecord {
  const CLSID* clsid;
  const WCHAR* name;
  const GUID* category;
  UINT32 typeCount;
  const MFT_REGISTER_TYPE_INFO* types;  // input and output alike
};

// Registers (TRUE) or removes (FALSE) `record` through `services`. Where the system has no
// transform registry (no mfplat.dll, or one without MFTRegister: Linux, the Windows editions
// without Media Foundation) nothing is done and the answer is S_OK, so the DirectShow filter
// still registers there. Removing a transform that is not registered succeeds. Names longer
// than the registry takes (255 units) are E_INVALIDARG.
HRESULT UpdateTransformRegistration(const TransformSetupRecord& record,
                                    const MediaFoundationServices& services, BOOL registering);

}  // namespace tenvora
