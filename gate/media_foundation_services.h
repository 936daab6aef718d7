// The functions of mfplat.dll the module calls, looked up by name when first needed, so the
// module imports nothing of Media Foundation: a DirectShow application never loads it, and
// where the system has none (Linux) every function is null and the transform says so.
#pragma once

#include "platform/media_foundation.h"

namespace tenvora {

struct MediaFoundationServices {
  MFCreateMediaTypeFunction createMediaType;
  MFCreateAttributesFunction createAttributes;
  MFTRegisterFunction registerTransform;
  MFTUnregisterFunction unregisterTransform;
};

// mfplat.dll's functions, looked up once per process and kept: the library stays loaded
// from then on (a Media Foundation application has it loaded anyway). Null members where
// the system has no mfplat.dll or it lacks the function.
const MediaFoundationServices& PlatformMediaFoundation();

}  // namespace tenvora
