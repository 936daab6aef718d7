/*
 * Resolves mfplat.dll entry points into one static table that callers share by reference.
 */
#include "gate/media_foundation_services.h"

#include "platform/win32.h"

namespace tenvora {

namespace {

MediaFoundationServices LookUp() {
  // The empty braces null every pointer, so the early return reports none found.
  MediaFoundationServices services = {};
  // The handle is never freed: unloading could leave the stored pointers dangling.
  HMODULE library = LoadLibraryA("mfplat.dll");
  if (library == nullptr) return services;
  services.createMediaType = ProcAddress<MFCreateMediaTypeFunction>(library, "MFCreateMediaType");
  services.createAttributes =
      ProcAddress<MFCreateAttributesFunction>(library, "MFCreateAttributes");
  services.registerTransform = ProcAddress<MFTRegisterFunction>(library, "MFTRegister");
  services.unregisterTransform = ProcAddress<MFTUnregisterFunction>(library, "MFTUnregister");
  return services;
}

}  // namespace

const MediaFoundationServices& PlatformMediaFoundation() {
  // Concurrent first callers wait for one LookUp; a failed load is kept too, not retried.
  static const MediaFoundationServices services = LookUp();
  return services;
}

}  // namespace tenvora
