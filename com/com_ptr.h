// The counted pointer lives in kit/, where every layer may use it; this name stays for the
// tool's sources until they include kit/com_ptr.h themselves.
#pragma once

#include "kit/com_ptr.h"
