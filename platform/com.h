// The COM object model: IUnknown, IClassFactory, and the COM runtime functions the module,
// the tools and the tests call. On Windows these come from ole32.dll; on Linux from runtime/.
#pragma once

#include "platform/base.h"

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IPersist = {0x0000010C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Every interface's first three slots. Interfaces have no virtual destructor: objects are
// destroyed by their own Release, never through an interface pointer.
struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
};

struct IClassFactory : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;
};

struct IPersist : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) = 0;
};

// Automation types appear only behind pointers in the dispatch-based interfaces.
struct ITypeInfo;
struct DISPPARAMS;
struct VARIANT;
struct EXCEPINFO;

struct IDispatch : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count,
                                                  LCID lcid, DISPID* ids) = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags,
                                           DISPPARAMS* params, VARIANT* result,
                                           EXCEPINFO* exception, UINT* argError) = 0;
};

struct IMoniker;
struct IBindCtx;
struct IEnumMoniker;

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

extern "C" {
PLATFORM_IMPORT void* WINAPI CoTaskMemAlloc(SIZE_T size);
PLATFORM_IMPORT void WINAPI CoTaskMemFree(void* block);
PLATFORM_IMPORT HRESULT WINAPI CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context,
                                                REFIID riid, void** object);
PLATFORM_IMPORT HRESULT WINAPI CoInitialize(void* reserved);
PLATFORM_IMPORT void WINAPI CoUninitialize();
PLATFORM_IMPORT void WINAPI CoFreeUnusedLibraries();
// Writes the braced upper-case form of guid, 38 characters and a terminator; answers the
// characters written including the terminator, or 0 when `capacity` is too small.
PLATFORM_IMPORT int WINAPI StringFromGUID2(REFGUID guid, LPOLESTR buffer, int capacity);
}

// The functions an in-process server exports, as the runtime, the tools and the tests look
// them up with ProcAddress.
using DllGetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID clsid, REFIID riid,
                                                           void** object);
using DllCanUnloadNowFunction = HRESULT(STDAPICALLTYPE*)();
using DllRegisterServerFunction = HRESULT(STDAPICALLTYPE*)();
using DllUnregisterServerFunction = HRESULT(STDAPICALLTYPE*)();
