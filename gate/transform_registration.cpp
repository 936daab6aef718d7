/*
 * Turns one setup record into a single register or unregister call through the service table,
 * checking and copying the record's data on the stack first when registering.
 */
#include "gate/transform_registration.h"

#include "platform/win32.h"

namespace tenvora {

namespace {

constexpr UINT32 maxTypes = 16;
constexpr size_t maxName = 256;

}  // namespace

HRESULT UpdateTransformRegistration(const TransformSetupRecord& record,
                                    const MediaFoundationServices& services, BOOL registering) {
  if (!registering) {
    if (services.unregisterTransform == nullptr) return S_OK;
    const HRESULT hr = services.unregisterTransform(*record.clsid);
    // Nothing registered under the class: nothing to remove.
    return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? S_OK : hr;
  }
  if (services.registerTransform == nullptr) return S_OK;
  // Must precede the copy loop, which trusts this bound: 16 types fill both arrays, 17 are
  // refused.
  if (record.typeCount > maxTypes) return E_INVALIDARG;
  // MFTRegister takes its arguments as writable; it is given copies.
  WCHAR name[maxName];
  size_t length = 0;
  while (record.name[length] != 0) {
    // Keeps one slot for the terminator: a 255-unit name ends with its zero in name[255], while a
    // 256th unit is refused before it is written.
    if (length + 1 == maxName) return E_INVALIDARG;
    name[length] = record.name[length];
    ++length;
  }
  name[length] = 0;
  MFT_REGISTER_TYPE_INFO inputs[maxTypes], outputs[maxTypes];
  for (UINT32 i = 0; i < record.typeCount; ++i) inputs[i] = outputs[i] = record.types[i];
  // Flags are 0 and no attributes are passed.
  return services.registerTransform(*record.clsid, *record.category, name, 0, record.typeCount,
                                    inputs, record.typeCount, outputs, nullptr);
}

}  // namespace tenvora
