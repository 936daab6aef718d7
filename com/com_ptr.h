// The counted pointer lives in kit/, where every layer may use it; this name stays for the
// tool's sources until they include kit/com_ptr.h themselves.
#pragma once

#if defined(TENVORA_LAYER_RUNTIME)
#error "runtime/ stands in for the platform and builds on platform/ and kit/ alone, not com/"
#endif

#include "kit/com_ptr.h"
