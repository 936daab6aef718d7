// Win32 base services the module calls: critical sections, interlocked arithmetic, module
// and string functions, and the ANSI registry functions. On Windows they come from kernel32,
// user32 and advapi32; on Linux from runtime/.
#pragma once

#include "platform/base.h"

struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
struct HKEY__;
using HKEY = HKEY__*;
using REGSAM = DWORD;
using LSTATUS = LONG;

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

// A re-entrant lock. On Windows the platform's own record; on Linux runtime/ keeps its
// mutex inside the opaque storage.
#if defined(_WIN32)
struct CRITICAL_SECTION {
  void* DebugInfo;
  LONG LockCount;
  LONG RecursionCount;
  HANDLE OwningThread;
  HANDLE LockSemaphore;
  ULONG_PTR SpinCount;
};
#if defined(_WIN64)
static_assert(sizeof(CRITICAL_SECTION) == 40, "CRITICAL_SECTION layout");
static_assert(offsetof(CRITICAL_SECTION, OwningThread) == 16, "CRITICAL_SECTION.OwningThread");
static_assert(offsetof(CRITICAL_SECTION, SpinCount) == 32, "CRITICAL_SECTION.SpinCount");
#else
static_assert(sizeof(CRITICAL_SECTION) == 24, "CRITICAL_SECTION layout");
static_assert(offsetof(CRITICAL_SECTION, OwningThread) == 12, "CRITICAL_SECTION.OwningThread");
static_assert(offsetof(CRITICAL_SECTION, SpinCount) == 20, "CRITICAL_SECTION.SpinCount");
#endif
#else
struct CRITICAL_SECTION {
  alignas(16) unsigned char opaque[64];
};
#endif

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

constexpr UINT CP_ACP = 0;
constexpr int MAX_PATH = 260;

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_KEY_DELETED = 1018;

constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_DWORD = 4;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000;

inline HKEY const HKEY_CLASSES_ROOT =
    reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG_PTR>(LONG(0x80000000u))));

using FARPROC = LONG_PTR(WINAPI*)();

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};

extern "C" {
PLATFORM_IMPORT void WINAPI InitializeCriticalSection(CRITICAL_SECTION* section);
PLATFORM_IMPORT void WINAPI EnterCriticalSection(CRITICAL_SECTION* section);
PLATFORM_IMPORT void WINAPI LeaveCriticalSection(CRITICAL_SECTION* section);
// Takes the section when it is free or the caller's own (TRUE), else answers FALSE at once.
PLATFORM_IMPORT BOOL WINAPI TryEnterCriticalSection(CRITICAL_SECTION* section);
PLATFORM_IMPORT void WINAPI DeleteCriticalSection(CRITICAL_SECTION* section);

#if !defined(_WIN64)
PLATFORM_IMPORT LONG WINAPI InterlockedIncrement(LONG volatile* value);
PLATFORM_IMPORT LONG WINAPI InterlockedDecrement(LONG volatile* value);
#endif

PLATFORM_IMPORT BOOL WINAPI DisableThreadLibraryCalls(HMODULE module);
PLATFORM_IMPORT DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD capacity);
PLATFORM_IMPORT DWORD WINAPI GetLastError();
PLATFORM_IMPORT void WINAPI Sleep(DWORD milliseconds);
PLATFORM_IMPORT void WINAPI SetLastError(DWORD error);
PLATFORM_IMPORT HMODULE WINAPI LoadLibraryA(LPCSTR path);
PLATFORM_IMPORT FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name);
PLATFORM_IMPORT BOOL WINAPI FreeLibrary(HMODULE module);

PLATFORM_IMPORT int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source,
                                               int sourceLength, LPWSTR target, int targetCapacity);
PLATFORM_IMPORT int WINAPI lstrlenA(LPCSTR text);
// Formats at most 1024 bytes including the terminator, whatever the buffer's size.
PLATFORM_IMPORT int WINAPIV wsprintfA(LPSTR buffer, LPCSTR format, ...);

PLATFORM_IMPORT LSTATUS WINAPI RegCreateKeyA(HKEY parent, LPCSTR subkey, HKEY* result);
PLATFORM_IMPORT LSTATUS WINAPI RegSetValueA(HKEY key, LPCSTR subkey, DWORD type, LPCSTR data,
                                            DWORD length);
PLATFORM_IMPORT LSTATUS WINAPI RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type,
                                              const BYTE* data, DWORD length);
PLATFORM_IMPORT LSTATUS WINAPI RegOpenKeyExA(HKEY parent, LPCSTR subkey, DWORD options,
                                             REGSAM access, HKEY* result);
PLATFORM_IMPORT LSTATUS WINAPI RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, DWORD* nameLength,
                                             DWORD* reserved, LPSTR className, DWORD* classLength,
                                             FILETIME* lastWrite);
PLATFORM_IMPORT LSTATUS WINAPI RegDeleteKeyA(HKEY parent, LPCSTR subkey);
PLATFORM_IMPORT LSTATUS WINAPI RegCloseKey(HKEY key);
// version.dll, for reading a module's version resource.
PLATFORM_IMPORT DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR path, DWORD* handle);
PLATFORM_IMPORT BOOL WINAPI GetFileVersionInfoA(LPCSTR path, DWORD handle, DWORD length,
                                                void* data);
PLATFORM_IMPORT BOOL WINAPI VerQueryValueA(const void* block, LPCSTR subBlock, void** buffer,
                                           UINT* length);

PLATFORM_IMPORT LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR name, DWORD* reserved, DWORD* type,
                                                BYTE* data, DWORD* length);
}

// A module's entry point, as runtime/ calls it when it loads and unloads a module.
using DllMainFunction = BOOL(WINAPI*)(HINSTANCE instance, DWORD reason, void* reserved);

#if defined(_WIN64)
// The 64-bit kernel32 exports no interlocked arithmetic: there it is the compiler's own.
inline LONG InterlockedIncrement(LONG volatile* value) {
  return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* value) {
  return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}
#endif

// A function a module exports, as a pointer of its own type (null when not exported). The
// detour through void(*)() is the conversion between function types the compilers accept.
template <typename Function>
Function ProcAddress(HMODULE module, LPCSTR name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}
