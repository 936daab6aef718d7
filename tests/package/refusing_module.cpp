// A module that refuses to be registered: regsvr32 calls its DllRegisterServer, which fails,
// so the installer check can see the installer take back everything it did before.
#include "platform/com.h"

extern "C" __declspec(dllexport) HRESULT WINAPI DllRegisterServer() { return E_FAIL; }
extern "C" __declspec(dllexport) HRESULT WINAPI DllUnregisterServer() { return S_OK; }
